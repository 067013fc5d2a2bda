// How the page gets the local API's key. The served page never holds it (any process on the machine
// can fetch it). Two hand-overs, checked in this order:
//   1. the desktop window defines `window.__quintaroApiKey` with a script it runs before the page's own;
//   2. the headless program prints an address `http://127.0.0.1:8740/#key=<key>` (the fragment never
//      reaches the server); the page moves the key to its session storage and removes the fragment
//      from the address bar, so a reload of the same tab keeps working and the key is not left on
//      screen or in the history.
// Without either, the key is empty and /v1 calls answer 401.

declare global {
  interface Window {
    __quintaroApiKey?: string;
  }
}

const STORAGE_KEY = "quintaro.apiKey";

function storage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null; // storage disabled
  }
}

// Moves a `#key=` fragment into session storage and out of the address bar; true when it held a key.
// Runs once at start-up, before anything renders, and again when the address of an open tab changes;
// safe to call again.
export function adoptKeyFromLocation(): boolean {
  const hash = window.location.hash;
  if (!hash.startsWith("#")) return false;
  const params = new URLSearchParams(hash.slice(1));
  const key = params.get("key");
  if (key === null) return false;
  if (key) storage()?.setItem(STORAGE_KEY, key);
  params.delete("key");
  const rest = params.toString();
  const url = window.location.pathname + window.location.search + (rest ? `#${rest}` : "");
  window.history.replaceState(window.history.state, "", url);
  return key !== "";
}

// Inside the desktop window, whose key comes with the page itself.
export const keyFromWindow = () => typeof window.__quintaroApiKey === "string" && window.__quintaroApiKey !== "";

let cached: string | null = null;

export function apiKey(): string {
  if (cached) return cached;
  const injected = window.__quintaroApiKey;
  if (typeof injected === "string" && injected) {
    cached = injected;
    return cached;
  }
  adoptKeyFromLocation();
  cached = storage()?.getItem(STORAGE_KEY) ?? "";
  return cached;
}
