import { describe, expect, it } from "vitest";
import { applyCheck, initialMonitorState, nextCheckDelay, startingText, type HealthAnswer, type MonitorState } from "./monitor";

const ok: HealthAnswer = { status: "ok", mysql_connected: true };
const okNoDb: HealthAnswer = { status: "ok", mysql_connected: false };
const bootStarting: HealthAnswer = { status: "booting", boot_stage: "starting" };
const bootWaitingDb: HealthAnswer = { status: "booting", boot_stage: "waiting_db", mysql_host: "10.0.0.5" };

function run(answers: (HealthAnswer | null)[], from: MonitorState = initialMonitorState): MonitorState[] {
  const out: MonitorState[] = [];
  let s = from;
  for (const a of answers) {
    s = applyCheck(s, a, null);
    out.push(s);
  }
  return out;
}

describe("connection monitor", () => {
  it("needs two answers without the database before the database overlay", () => {
    const [first, second] = run([ok, okNoDb, ok]).slice(1);
    expect(first.phase).toBe("ready");
    expect(second.phase).toBe("ready");
    expect(run([ok, okNoDb, okNoDb]).map((s) => s.phase)).toEqual(["ready", "ready", "db-down"]);
  });

  it("shows the database overlay after 6 missed checks, 60 while waiting for the database", () => {
    expect(run(Array(5).fill(null)).at(-1)!.phase).toBe("starting");
    expect(run(Array(6).fill(null)).at(-1)!.phase).toBe("db-down");
    expect(run(Array(59).fill(bootWaitingDb)).at(-1)!.phase).toBe("starting");
    expect(run(Array(60).fill(bootWaitingDb)).at(-1)!.phase).toBe("db-down");
  });

  it("never leaves the starting overlay on booting answers and turns stalled at the 300th", () => {
    const states = run(Array(300).fill(bootStarting));
    expect(states.every((s) => s.phase === "starting")).toBe(true);
    expect(states[298].stalled).toBe(false);
    expect(startingText(states[299])).toMatch(/demorando mais que o normal/);
  });

  it("keeps the page as it was when a ready backend stops answering", () => {
    const s = run([ok, null, null, null, null, null, null, null]).at(-1)!;
    expect(s.phase).toBe("ready");
    expect(nextCheckDelay(s)).toBe(15000);
  });

  it("checks every second while starting or while the database is down", () => {
    expect(nextCheckDelay(initialMonitorState)).toBe(1000);
    expect(nextCheckDelay(run([ok, okNoDb, okNoDb]).at(-1)!)).toBe(1000);
    expect(startingText(run([bootWaitingDb]).at(-1)!)).toBe("Aguardando o banco de dados do servidor Tavelo.");
  });
});
