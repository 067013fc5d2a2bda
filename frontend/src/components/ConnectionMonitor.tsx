import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { fetchOpenJSON } from "../lib/api";
import { keyRefused, onKeyRefused } from "../lib/keyRefusal";
import { applyCheck, initialMonitorState, nextCheckDelay, shownPhase, type HealthAnswer, type MonitorState, type VersionAnswer } from "../lib/monitor";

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
  // Every screen runs its queries only while the phase is "ready": a refused key stops them all.
  const refused = useSyncExternalStore(onKeyRefused, keyRefused);
  const value = useMemo(() => ({ state: { ...state, phase: shownPhase(state.phase, refused) }, checkNow }), [state, refused, checkNow]);
  return <MonitorContext.Provider value={value}>{children}</MonitorContext.Provider>;
}
