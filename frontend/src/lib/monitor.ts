// The connection monitor's rules, kept free of React and timers so they can be tested as a table.

// "no-key" is never the result of a check: the page shows it in place of "ready" once the backend has
// refused its key (see keyRefusal.ts).
export type Phase = "starting" | "db-down" | "ready" | "no-key";

export interface HealthAnswer {
  status?: string;
  boot_stage?: string;
  mysql_connected?: boolean;
  mysql_host?: string;
}

export interface VersionAnswer {
  version?: string;
}

export interface MonitorState {
  phase: Phase;
  lastPhase: Phase;
  everReady: boolean;
  failures: number;
  threshold: number;
  booting: number;
  dbDown: number;
  stalled: boolean;
  health: HealthAnswer | null;
  version: VersionAnswer | null;
}

export const initialMonitorState: MonitorState = {
  phase: "starting",
  lastPhase: "starting",
  everReady: false,
  failures: 0,
  threshold: 6,
  booting: 0,
  dbDown: 0,
  stalled: false,
  health: null,
  version: null,
};

const kBaseThreshold = 6;
const kWaitingDbThreshold = 60;
const kStalledAfter = 300;

// One check: the answers (null when the fetch failed or was not 2xx) move the state on.
export function applyCheck(prev: MonitorState, health: HealthAnswer | null, version: VersionAnswer | null): MonitorState {
  const s: MonitorState = { ...prev, health, version };
  let phase: Phase;
  if (health?.status === "ok") {
    if (health.mysql_connected === true) {
      s.everReady = true;
      s.failures = 0;
      s.threshold = kBaseThreshold;
      s.booting = 0;
      s.dbDown = 0;
      phase = "ready";
    } else {
      s.dbDown += 1;
      phase = s.dbDown >= 2 ? "db-down" : s.everReady ? prev.lastPhase : "starting";
    }
  } else if (s.everReady) {
    phase = prev.lastPhase === "starting" ? "ready" : prev.lastPhase;
  } else if (health?.status === "booting" && health.boot_stage === "starting") {
    s.failures = 0;
    s.threshold = kBaseThreshold;
    s.booting += 1;
    phase = "starting";
  } else {
    s.failures += 1;
    s.booting = 0;
    if (health?.boot_stage === "waiting_db") s.threshold = Math.max(s.threshold, kWaitingDbThreshold);
    phase = s.failures >= s.threshold ? "db-down" : "starting";
  }
  s.stalled = s.booting >= kStalledAfter;
  s.phase = phase;
  s.lastPhase = phase;
  return s;
}

// The phase the page shows: a running backend that refuses the page's key is of no use to it.
export function shownPhase(phase: Phase, keyRefused: boolean): Phase {
  return keyRefused && phase === "ready" ? "no-key" : phase;
}

// Milliseconds until the next check.
export function nextCheckDelay(s: MonitorState): number {
  if (s.lastPhase === "starting" || (s.lastPhase === "db-down" && !s.everReady) || s.dbDown > 0) return 1000;
  return 15000;
}

export function startingText(s: MonitorState): string {
  if (s.health?.boot_stage === "waiting_db") return "Aguardando o banco de dados do servidor Tavelo.";
  if (s.stalled) {
    return "A inicialização está demorando mais que o normal. Se persistir, reinicie o Quintaro ou contate o suporte.";
  }
  return "Conectando ao servidor Tavelo.";
}
