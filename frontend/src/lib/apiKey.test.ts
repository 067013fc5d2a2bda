import { afterEach, describe, expect, it, vi } from "vitest";

// A window with just what apiKey.ts touches.
function fakeWindow(hash: string, injected?: string) {
  const store = new Map<string, string>();
  const win = {
    __quintaroApiKey: injected,
    location: { hash, pathname: "/", search: "" },
    history: {
      state: null,
      replaced: [] as string[],
      replaceState(_s: unknown, _t: string, url: string) {
        this.replaced.push(url);
        win.location.hash = url.includes("#") ? url.slice(url.indexOf("#")) : "";
      },
    },
    sessionStorage: {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    },
  };
  vi.stubGlobal("window", win);
  return win;
}

async function load() {
  vi.resetModules();
  return import("./apiKey");
}

afterEach(() => vi.unstubAllGlobals());

describe("apiKey", () => {
  it("takes the key the window injected", async () => {
    fakeWindow("", "from-shell");
    expect((await load()).apiKey()).toBe("from-shell");
  });

  it("moves a #key= fragment to session storage and out of the address bar", async () => {
    const win = fakeWindow("#key=a+b%26c");
    const m = await load();
    expect(m.adoptKeyFromLocation()).toBe(true);
    expect(win.history.replaced).toEqual(["/"]);
    expect(win.location.hash).toBe("");
    expect(m.apiKey()).toBe("a b&c");
    // A reload of the same tab has no fragment any more but keeps the key.
    const again = await load();
    expect(again.apiKey()).toBe("a b&c");
  });

  it("keeps other fragment parameters and is empty without a hand-over", async () => {
    const win = fakeWindow("#tab=2");
    const m = await load();
    expect(m.adoptKeyFromLocation()).toBe(false);
    expect(win.history.replaced).toEqual([]);
    expect(m.apiKey()).toBe("");
    const win2 = fakeWindow("#key=k&tab=2");
    (await load()).adoptKeyFromLocation();
    expect(win2.history.replaced).toEqual(["/#tab=2"]);
  });
});
