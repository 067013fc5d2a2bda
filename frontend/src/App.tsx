import { useConnection } from "./components/ConnectionMonitor";
import { ConnectionOverlays } from "./components/Overlays";
import { CloseDialog } from "./components/CloseDialog";

function Footer() {
  const { state } = useConnection();
  const h = state.health;
  const db = h === null ? "..." : h.mysql_connected ? "Conectado" : "Sem conexão";
  return (
    <footer className="flex items-center justify-between border-t border-slate-200 px-4 py-2 text-xs text-slate-500 dark:border-slate-700">
      <span>
        Banco {db} {h?.mysql_host ?? ""}
      </span>
      <span>
        Quintaro Zenta {state.version?.version ? `v${state.version.version}` : ""}
      </span>
    </footer>
  );
}

export function App() {
  const { state } = useConnection();
  const interactive = state.phase === "ready";
  return (
    <div className="flex h-screen flex-col bg-slate-50 text-slate-900 dark:bg-slate-900 dark:text-slate-100">
      <main className={`flex flex-1 items-center justify-center ${interactive ? "" : "pointer-events-none"}`} aria-busy={!interactive}>
        <h1 className="font-display text-3xl font-semibold">Quintaro Zenta</h1>
      </main>
      <Footer />
      <ConnectionOverlays />
      <CloseDialog />
    </div>
  );
}
