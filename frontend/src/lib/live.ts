// The WebSocket channel's rules: reconnection delays, frame parsing, what each message type triggers, and
// how the upgrade carries the API key.

export interface LiveMessage {
  type: string;
  [key: string]: unknown;
}

// What the page keeps as its last message: a parsed object, or the raw text of a frame that did not parse.
export type LastMessage = LiveMessage | { raw: string };

const kFirstDelayMs = 1000;
const kMaxDelayMs = 15000;

// Wait before reconnection number n + 1 since the last open (n counted from 0).
export function reconnectDelay(n: number): number {
  return Math.min(kFirstDelayMs * 2 ** Math.min(Math.max(0, n), 10), kMaxDelayMs);
}

export function parseFrame(data: unknown): LastMessage {
  const text = typeof data === "string" ? data : String(data);
  try {
    const v = JSON.parse(text);
    if (v && typeof v === "object" && !Array.isArray(v) && typeof v.type === "string" && v.type !== "") {
      return v as LiveMessage;
    }
  } catch {
    // falls through: kept as raw text, which no consumer acts on
  }
  return { raw: text };
}

export function messageType(m: LastMessage | null): string | null {
  return m && "type" in m ? m.type : null;
}

export type Effect = "sound-and-refresh" | "none" | "update" | "refresh";

export function effectOf(m: LastMessage): Effect {
  const type = messageType(m);
  if (type === null) return "none";
  switch (type) {
    case "new_order":
      return "sound-and-refresh";
    case "heartbeat":
      return "none";
    case "update":
      return "update";
    default:
      return "refresh";
  }
}

export function webSocketURL(loc: { protocol: string; host: string }): string {
  return `${loc.protocol === "https:" ? "wss" : "ws"}://${loc.host}/ws`;
}

// The subprotocols the page offers: "quintaro", which the server selects, and the key as
// "quintaro.key.<base64url of its UTF-8 bytes>". A browser cannot set headers on an upgrade, and a key in
// the address would land in logs; the server never sends the key back.
export function webSocketProtocols(key: string): string[] {
  if (!key) return ["quintaro"];
  let bytes = "";
  for (const b of new TextEncoder().encode(key)) bytes += String.fromCharCode(b);
  const b64url = btoa(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return ["quintaro", `quintaro.key.${b64url}`];
}
