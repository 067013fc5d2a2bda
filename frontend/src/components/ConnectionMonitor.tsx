import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { fetchOpenJSON } from "../lib/api";
import { applyCheck, initialMonitorState, nextCheckDelay, type HealthAnswer, type MonitorState, type VersionAnswer } from "../lib/monitor";

interface MonitorValue {
  state: MonitorState;
  checkNow: () => void;
}

const MonitorContext = createContext<MonitorValue>({ state: initialMonitorState, checkNow: () => {} });

export function useConnection(): MonitorValue {
  return useContext(MonitorContext);
}

export function ConnectionMonitorProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<MonitorState>(initialMonitorState);
  const stateRef = useRef(state);
  const running = useRef(false);

  const check = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      const [health, version] = await Promise.all([
        fetchOpenJSON<HealthAnswer>("/health"),
        fetchOpenJSON<VersionAnswer>("/v1/version"),
      ]);
      stateRef.current = applyCheck(stateRef.current, health, version);
      setState(stateRef.current);
    } finally {
      running.current = false;
    }
  }, []);

  useEffect(() => {
    let timer: number | undefined;
    let stopped = false;
    const loop = async () => {
      await check();
      if (!stopped) timer = window.setTimeout(loop, nextCheckDelay(stateRef.current));
    };
    loop();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
    };
  }, [check]);

  const checkNow = useCallback(() => void check(), [check]);
  return <MonitorContext.Provider value={{ state, checkNow }}>{children}</MonitorContext.Provider>;
}
