import { describe, expect, it } from "vitest";
import { effectOf, parseFrame, reconnectDelay, webSocketProtocols, webSocketURL } from "./live";

describe("live channel", () => {
  it("waits 1, 2, 4, 8 and then 15 s between reconnections, and 1 s again after an open", () => {
    expect([0, 1, 2, 3, 4, 5, 40].map(reconnectDelay)).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 15000]);
    // an open resets the count to 0
    expect(reconnectDelay(0)).toBe(1000);
  });

  it.each([
    ['{"type":"new_order","order_id":"1"}', "sound-and-refresh"],
    ['{"type":"heartbeat"}', "none"],
    ['{"type":"update"}', "update"],
    ['{"type":"order_cancelled"}', "refresh"],
    ['{"type":""}', "none"],
    ['{"kind":"new_order"}', "none"],
    ['{"type":7}', "none"],
    ["[1,2]", "none"],
    ["null", "none"],
    ["not json", "none"],
    ["", "none"],
  ])("frame %s -> %s", (frame, effect) => {
    expect(effectOf(parseFrame(frame))).toBe(effect);
  });

  it("keeps a frame that does not parse as its raw text", () => {
    expect(parseFrame("oops")).toEqual({ raw: "oops" });
  });

  it("offers the key as a subprotocol token, never in the address", () => {
    expect(webSocketProtocols("k")).toEqual(["quintaro", "quintaro.key.aw"]);
    // any key, spaces and accents included, becomes a valid token (base64url without padding)
    expect(webSocketProtocols("a b/ção?")).toEqual(["quintaro", "quintaro.key.YSBiL8Onw6NvPw"]);
    expect(webSocketProtocols("")).toEqual(["quintaro"]);
    for (const p of webSocketProtocols("chave+com/=sinais")) expect(p).toMatch(/^[A-Za-z0-9._-]+$/);
  });

  it("opens on the page's own origin", () => {
    expect(webSocketURL({ protocol: "http:", host: "127.0.0.1:8740" })).toBe("ws://127.0.0.1:8740/ws");
    expect(webSocketURL({ protocol: "https:", host: "app.local" })).toBe("wss://app.local/ws");
  });
});
