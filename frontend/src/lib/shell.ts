// The window shell's page runtime, present only inside the desktop window. Each operation is checked
// before use so the same page works in a plain browser.

interface PageRuntime {
  on?: (event: string, cb: () => void) => () => void;
  emit?: (event: string) => void;
  openURL?: (url: string) => void;
}

declare global {
  interface Window {
    quintaroShell?: PageRuntime;
  }
}

export function onShellEvent(event: string, cb: () => void): () => void {
  const rt = window.quintaroShell;
  if (!rt?.on) return () => {};
  return rt.on(event, cb);
}

export function emitShellEvent(event: string): void {
  window.quintaroShell?.emit?.(event);
}

export function openExternal(url: string): void {
  const rt = window.quintaroShell;
  if (rt?.openURL) rt.openURL(url);
  else window.open(url, "_blank", "noopener,noreferrer");
}
