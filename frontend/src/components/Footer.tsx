import { useEffect, useState } from "react";
import { apiJSON } from "../lib/api";
import { activeCodes, asHealthList, databaseText, footerDots, type PlatformHealth } from "../lib/footer";
import { useConnection } from "./ConnectionMonitor";

const kFooterRefreshMs = 30_000;

const dotColour = {
  waiting: "bg-slate-400",
  ok: "bg-emerald-500",
  warning: "bg-amber-500",
  error: "bg-red-500",
} as const;

// Platform health and the active catalogue codes, fetched when the phase becomes ready and every 30 s after.
function useFooterData(ready: boolean) {
  const [health, setHealth] = useState<PlatformHealth[]>([]);
  const [active, setActive] = useState<string[]>([]);
  useEffect(() => {
    if (!ready) return;
    let live = true;
    const load = () => {
      apiJSON<unknown>("/v1/platforms/health")
        .then((v) => live && setHealth(asHealthList(v)))
        .catch(() => live && setHealth([]));
      apiJSON<unknown>("/v1/settings/platforms")
        .then((v) => {
          const codes = activeCodes(v);
          if (live && codes) setActive(codes);
        })
        .catch(() => {});
    };
    load();
    const id = window.setInterval(load, kFooterRefreshMs);
    return () => {
      live = false;
      window.clearInterval(id);
    };
  }, [ready]);
  return { health, active };
}

export function Footer() {
  const { state } = useConnection();
  const { health, active } = useFooterData(state.phase === "ready");
  const dots = footerDots(active, health);
  const connected = state.health?.mysql_connected === true;
  return (
    <footer className="flex items-center gap-4 border-t border-slate-200 bg-white px-4 py-1.5 text-xs text-slate-600 dark:border-slate-700 dark:bg-slate-900 dark:text-slate-300">
      <span className="flex shrink-0 items-center gap-1.5" data-testid="footer-db">
        <span aria-hidden="true" className={`h-2 w-2 rounded-full ${state.health === null ? "bg-slate-400" : connected ? "bg-emerald-500" : "bg-red-500"}`} />
        {databaseText(state.health)}
      </span>
      <ul className="flex min-w-0 flex-1 flex-wrap items-center gap-3" aria-label="Plataformas">
        {dots.length === 0 ? <li className="text-slate-400">Nenhuma plataforma ativa</li> : null}
        {dots.map((d) => (
          <li key={d.code} title={d.tooltip} className="flex items-center gap-1" data-state={d.state}>
            <span aria-hidden="true" className={`h-2 w-2 rounded-full ${dotColour[d.state]}`} />
            <span>{d.name}</span>
            <span className="sr-only">{d.tooltip}</span>
          </li>
        ))}
      </ul>
      <span className="shrink-0 font-mono">
        Quintaro Zenta{state.version?.version ? ` v${state.version.version}` : ""}
      </span>
    </footer>
  );
}
