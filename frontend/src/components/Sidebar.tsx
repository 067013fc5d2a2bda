import { useRef, useState } from "react";
import { toast } from "sonner";
import { badgeText, initialLogoClicks, kScreens, logoClick, type ScreenId } from "../lib/nav";
import { sideButtonTitle } from "../lib/update";
import { useConnection } from "./ConnectionMonitor";
import { DownloadIcon, GearIcon, ListIcon, PlugIcon, ShieldIcon, TableIcon } from "./icons";
import { useShell } from "./ShellContext";
import { useUpdate } from "./UpdateWatcher";

const kIcons = { orders: ListIcon, tables: TableIcon, platforms: PlugIcon, settings: GearIcon, admin: ShieldIcon };

interface SidebarProps {
  screen: ScreenId;
  onSelect: (s: ScreenId) => void;
  adminEnabled: boolean;
  onAdminEnabled: () => void;
}

export function Sidebar({ screen, onSelect, adminEnabled, onAdminEnabled }: SidebarProps) {
  const { badges } = useShell();
  const { state } = useConnection();
  const update = useUpdate();
  const clicks = useRef(initialLogoClicks);
  const [, rerender] = useState(0);

  const onLogo = () => {
    const was = clicks.current.enabled;
    clicks.current = logoClick(clicks.current, performance.now());
    if (!was && clicks.current.enabled) {
      onAdminEnabled();
      toast.success("Menu administrativo habilitado.");
      rerender((n) => n + 1);
    }
  };

  const entries = kScreens.filter((s) => s.id !== "admin" || adminEnabled);
  const badgeOf = (id: ScreenId) => (id === "orders" ? badgeText(badges.orders) : id === "tables" ? badgeText(badges.tables) : null);
  const showUpdateButton = update.pending && update.view !== null && state.phase === "ready";

  return (
    <nav aria-label="Navegação" className="flex w-60 shrink-0 flex-col bg-slate-900 text-slate-100">
      <button type="button" onClick={onLogo} aria-label="Tavelo" className="mx-auto my-5 rounded-xl p-1 focus-visible:outline-2 focus-visible:outline-orange-400">
        <img src="/assets/tavelo-logo-icone-white.png" alt="Tavelo" width={48} height={48} />
      </button>
      <ul className="flex flex-1 flex-col gap-1 px-3">
        {entries.map(({ id, label }) => {
          const Icon = kIcons[id];
          const badge = badgeOf(id);
          const current = id === screen;
          return (
            <li key={id}>
              <button type="button" onClick={() => onSelect(id)} aria-current={current ? "page" : undefined}
                className={`flex w-full items-center gap-2 rounded-lg px-2.5 py-2 text-left text-sm font-medium ${current ? "bg-orange-500 text-white" : "text-slate-300 hover:bg-slate-800"}`}>
                <Icon className="shrink-0" />
                <span className="min-w-0 flex-1 truncate">{label}</span>
                {badge ? (
                  <span className="shrink-0 rounded-full bg-red-500 px-1.5 py-0.5 text-xs font-semibold text-white" aria-label={`${badge} pendentes`}>
                    {badge}
                  </span>
                ) : null}
              </button>
            </li>
          );
        })}
      </ul>
      {showUpdateButton ? (
        <button type="button" onClick={update.openModal} title={sideButtonTitle(update.view!)}
          className="m-3 flex items-center gap-2 rounded-lg bg-orange-500/15 px-3 py-2 text-sm font-semibold text-orange-300 hover:bg-orange-500/25">
          <DownloadIcon />
          <span>{sideButtonTitle(update.view!)}</span>
        </button>
      ) : null}
    </nav>
  );
}
