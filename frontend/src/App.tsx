import { useState } from "react";
import { useConnection } from "./components/ConnectionMonitor";
import { ConnectionOverlays } from "./components/Overlays";
import { CloseDialog } from "./components/CloseDialog";
import { Footer } from "./components/Footer";
import { Header } from "./components/Header";
import { LiveConsumers } from "./components/LiveConsumers";
import { Sidebar } from "./components/Sidebar";
import { UpdateBanner, UpdateModal, UpdateOverlay } from "./components/UpdateWatcher";
import type { ScreenId } from "./lib/nav";
import { kKeptScreens, kScreenComponents } from "./screens";

export function App() {
  const { state } = useConnection();
  const [screen, setScreen] = useState<ScreenId>("orders");
  const [adminEnabled, setAdminEnabled] = useState(false);
  const interactive = state.phase === "ready";
  const Current = kKeptScreens.includes(screen) ? null : kScreenComponents[screen];

  return (
    <div className="flex h-screen flex-col bg-slate-50 text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <div className="flex min-h-0 flex-1" inert={!interactive} aria-busy={!interactive}>
        <Sidebar screen={screen} onSelect={setScreen} adminEnabled={adminEnabled} onAdminEnabled={() => setAdminEnabled(true)} />
        <div className="flex min-w-0 flex-1 flex-col">
          <Header screen={screen} />
          {interactive ? <UpdateBanner /> : null}
          <main className="min-h-0 flex-1 overflow-auto">
            {kKeptScreens.map((id) => {
              const Screen = kScreenComponents[id];
              return (
                <div key={id} hidden={screen !== id} className="h-full">
                  <Screen />
                </div>
              );
            })}
            {Current ? <Current key={screen} /> : null}
          </main>
        </div>
      </div>
      <Footer />
      <LiveConsumers />
      <ConnectionOverlays />
      <UpdateOverlay />
      <UpdateModal />
      <CloseDialog />
    </div>
  );
}
