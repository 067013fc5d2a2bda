// The page's WebSocket: one connection for the page's life on its own origin, reconnected with back-off.
// It carries the API key as a subprotocol (see webSocketProtocols).
// Consumers subscribe and see every message in order; the last message is also kept as state.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { apiKey } from "../lib/apiKey";
import { parseFrame, reconnectDelay, webSocketProtocols, webSocketURL, type LastMessage } from "../lib/live";

type Listener = (m: LastMessage) => void;

interface LiveValue {
  last: LastMessage | null;
  subscribe: (fn: Listener) => () => void;
}

const LiveContext = createContext<LiveValue>({ last: null, subscribe: () => () => {} });

export const useLive = () => useContext(LiveContext);

export function LiveChannelProvider({ children }: { children: ReactNode }) {
  const [last, setLast] = useState<LastMessage | null>(null);
  const listeners = useRef(new Set<Listener>());

  useEffect(() => {
    let socket: WebSocket | null = null;
    let timer: number | undefined;
    let stopped = false;
    let reconnections = 0;
    const open = () => {
      timer = undefined;
      try {
        socket = new WebSocket(webSocketURL(window.location), webSocketProtocols(apiKey()));
      } catch {
        socket = null;
        retry();
        return;
      }
      socket.onopen = () => {
        reconnections = 0;
      };
      socket.onmessage = (e) => {
        const m = parseFrame(e.data);
        setLast(m);
        for (const fn of listeners.current) fn(m);
      };
      socket.onclose = () => retry();
    };
    const retry = () => {
      if (stopped || timer !== undefined) return;
      timer = window.setTimeout(open, reconnectDelay(reconnections));
      reconnections += 1;
    };
    open();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      if (socket) {
        socket.onclose = null;
        socket.close();
      }
    };
  }, []);

  const subscribe = useCallback((fn: Listener) => {
    listeners.current.add(fn);
    return () => void listeners.current.delete(fn);
  }, []);

  return <LiveContext.Provider value={{ last, subscribe }}>{children}</LiveContext.Provider>;
}
