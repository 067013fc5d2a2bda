// Local storage that never throws: a browser with storage switched off reads as empty and ignores writes.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // the value still holds for this page
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to do
  }
}

export type Theme = "light" | "dark";
export const kThemeKey = "quintaro-theme";
export const kLegacySoundKey = "quintaro_sound_enabled";

export function themeFrom(stored: string | null): Theme {
  return stored === "dark" ? "dark" : "light";
}

// The legacy sound switch: null when absent, else on unless the text is "false".
export function legacySoundValue(stored: string | null): boolean | null {
  return stored === null ? null : stored !== "false";
}
