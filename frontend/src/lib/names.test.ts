import { describe, expect, it } from "vitest";
import { kDefaultLogo, kPlatformCodes, platformLogo, platformName } from "./names";
import { formatBRL, formatDateTime, formatTime, parseDate } from "./format";
import { legacySoundValue, themeFrom } from "./storage";
import { quietEnough } from "./sound";

describe("shared formats", () => {
  it.each([
    ["IF", "iFood"],
    [" if ", "iFood"],
    ["mcai", "VovAzuviviz"],
    ["99", "99Food"],
    ["CW", "Cardápio Web"],
    ["XY", "XY"],
    [" xy ", "XY"],
    ["", "Desconhecida"],
    ["   ", "Desconhecida"],
    [null, "Desconhecida"],
  ])("name of %j is %s", (code, name) => {
    expect(platformName(code)).toBe(name);
  });

  it.each([
    ["IF", "/assets/platforms/if.png"],
    [" P10 ", "/assets/platforms/p10.png"],
    ["", kDefaultLogo],
    [undefined, kDefaultLogo],
  ])("logo of %j is %s", (code, path) => {
    expect(platformLogo(code)).toBe(path);
  });

  it("has a name for every one of the 19 platforms", () => {
    expect(kPlatformCodes).toHaveLength(19);
  });

  it("formats money and dates for Brazil", () => {
    expect(formatBRL(1234.5)).toBe("R$ 1.234,50");
    expect(formatBRL(undefined)).toBe("R$ 0,00");
    expect(formatBRL(Number.NaN)).toBe("R$ 0,00");
    expect(formatTime("2025-05-04 13:22:10")).toBe("13:22");
    expect(formatDateTime("2025-05-04 13:22:10")).toBe("04/05/2025, 13:22");
    expect(parseDate("nope")).toBeNull();
    expect(formatDateTime("")).toBe("");
  });

  it("reads the stored theme and the legacy sound entry", () => {
    expect(["dark", "light", "Dark", null].map(themeFrom)).toEqual(["dark", "light", "light", "light"]);
    expect(["false", "true", "0", "", null].map(legacySoundValue)).toEqual([false, true, true, true, null]);
  });

  it("plays a new-order sound only after more than 7 s", () => {
    expect(quietEnough(null, 0)).toBe(true);
    expect(quietEnough(1000, 8000)).toBe(false);
    expect(quietEnough(1000, 8001)).toBe(true);
  });
});

describe("local storage that throws", () => {
  it("reads as empty and ignores writes", async () => {
    const thrower = () => {
      throw new Error("SecurityError");
    };
    const g = globalThis as unknown as { window?: unknown };
    const saved = g.window;
    g.window = { localStorage: { getItem: thrower, setItem: thrower, removeItem: thrower } };
    try {
      const { readStorage, writeStorage, removeStorage } = await import("./storage");
      expect(readStorage("quintaro-theme")).toBeNull();
      expect(() => writeStorage("quintaro-theme", "dark")).not.toThrow();
      expect(() => removeStorage("quintaro_sound_enabled")).not.toThrow();
      expect(themeFrom(readStorage("quintaro-theme"))).toBe("light");
    } finally {
      g.window = saved;
    }
  });
});
