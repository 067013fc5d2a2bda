import type { ScreenId } from "../lib/nav";
import { BellIcon, BellOffIcon, MoonIcon, SearchIcon, SunIcon } from "./icons";
import { useAutoAccept, useSound, useTheme } from "./Settings";
import { useShell } from "./ShellContext";

interface SwitchProps {
  // null: the state was never read, so none is shown and the switch cannot be used
  checked: boolean | null;
  onChange: () => void;
  // the accessible name; also the tooltip unless one is given
  title: string;
  tooltip?: string;
  disabled?: boolean;
}

export function Switch({ checked, onChange, title, tooltip, disabled }: SwitchProps) {
  if (checked === null) {
    return (
      <button type="button" aria-label={title} title={`${title}: estado ainda não lido`} disabled
        className="relative inline-flex h-6 w-11 shrink-0 cursor-not-allowed items-center justify-center rounded-full border border-dashed border-slate-400 dark:border-slate-500">
        <span aria-hidden="true" className="inline-block h-1 w-4 rounded-full bg-slate-400 dark:bg-slate-500" />
      </button>
    );
  }
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={title} title={tooltip ?? title} onClick={onChange}
      disabled={disabled}
      className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${checked ? "bg-emerald-500" : "bg-slate-300 dark:bg-slate-600"}`}>
      <span aria-hidden="true" className={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform ${checked ? "translate-x-5" : "translate-x-0.5"}`} />
    </button>
  );
}

const iconButton = "rounded-lg p-2 text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800";

export function Header({ screen }: { screen: ScreenId }) {
  const { search, setSearch } = useShell();
  const autoAccept = useAutoAccept();
  const sound = useSound();
  const theme = useTheme();
  const withSearch = screen === "orders" || screen === "tables";
  const dark = theme.theme === "dark";

  return (
    <header className="flex items-center gap-4 border-b border-slate-200 bg-white px-4 py-2 dark:border-slate-700 dark:bg-slate-900">
      <div className="flex-1">
        {withSearch ? (
          <label className="flex max-w-md items-center gap-2 rounded-lg border border-slate-200 px-3 py-1.5 focus-within:border-orange-500 focus-within:ring-2 focus-within:ring-orange-500/60 dark:border-slate-700">
            <SearchIcon width={16} height={16} className="text-slate-400" />
            <input type="search" value={search} onChange={(e) => setSearch(e.target.value)}
              placeholder="Buscar por cliente ou código do pedido…" aria-label="Buscar por cliente ou código do pedido"
              className="w-full bg-transparent text-sm outline-none" />
          </label>
        ) : null}
      </div>
      <div className="flex items-center gap-3">
        <div className="text-right leading-tight">
          <div className="text-xs text-slate-500 dark:text-slate-400">Aceite automático</div>
          <div className={`text-xs font-semibold ${autoAccept.shown ? "text-emerald-600" : "text-slate-500"}`}>
            {autoAccept.shown === null ? "—" : autoAccept.shown ? "ATIVO" : "DESATIVADO"}
          </div>
        </div>
        <Switch checked={autoAccept.shown} onChange={autoAccept.toggle} title="Aceite automático" />
      </div>
      <button type="button" className={iconButton} onClick={theme.toggle}
        title={dark ? "Modo claro" : "Modo escuro"} aria-label={dark ? "Ativar modo claro" : "Ativar modo escuro"}>
        {dark ? <SunIcon /> : <MoonIcon />}
      </button>
      {sound.shown !== null ? (
        <button type="button" className={iconButton} onClick={sound.toggle}
          title={sound.shown ? "Som ativado" : "Som desativado"} aria-label={sound.shown ? "Desativar som" : "Ativar som"}>
          {sound.shown ? <BellIcon /> : <BellOffIcon />}
        </button>
      ) : (
        <button type="button" className={`${iconButton} cursor-not-allowed opacity-40`} disabled aria-label="Som"
          title="Som: estado ainda não lido">
          <BellIcon />
        </button>
      )}
    </header>
  );
}
