// "Plataformas": the catalogue on the left, the selected platform's panel on the right.
import { useEffect, useState } from "react";
import { fallBackToDefaultLogo, platformLogo } from "../lib/names";
import { useCatalogue } from "../platforms/data";
import { catalogueOrder, panelFor, pickSelection, type CatalogueEntry } from "../platforms/panels";
import { PlatformPanel } from "../platforms/ui/PlatformPanel";

export function PlatformsScreen() {
  const catalogue = useCatalogue();
  const [selected, setSelected] = useState<string | null>(null);
  const entries = catalogue.data;

  useEffect(() => {
    if (entries) setSelected((prev) => pickSelection(entries, prev));
  }, [entries]);

  const current = entries?.find((e) => e.code === selected) ?? null;
  // The interface may know a platform's panel before the backend has one to answer it.
  const panel = current?.settings_available ? panelFor(current.code) : null;

  return (
    <section aria-label="Plataformas" className="flex h-full min-h-0">
      <aside className="w-72 shrink-0 overflow-auto border-r border-slate-200 p-4 dark:border-slate-700">
        <h1 className="mb-3 font-display text-2xl font-semibold">Plataformas</h1>
        {catalogue.isError ? (
          <p role="alert" className="mb-3 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-900/30 dark:text-red-300">
            {catalogue.error?.message || "Erro ao carregar catálogo"}
          </p>
        ) : null}
        <ul aria-label="Catálogo de plataformas" className="space-y-1">
          {catalogueOrder(entries ?? []).map((e) => (
            <li key={e.code}>
              <CatalogueButton entry={e} current={e.code === selected} onSelect={() => setSelected(e.code)} />
            </li>
          ))}
        </ul>
      </aside>
      <div className="min-w-0 flex-1 overflow-auto p-6">
        {current === null ? (
          <p className="text-slate-500">Selecione uma plataforma.</p>
        ) : panel ? (
          <PlatformPanel key={current.code} spec={panel} />
        ) : (
          <NoPanelHint entry={current} />
        )}
      </div>
    </section>
  );
}

function CatalogueButton({ entry, current, onSelect }: { entry: CatalogueEntry; current: boolean; onSelect: () => void }) {
  return (
    <button type="button" onClick={onSelect} aria-current={current ? "true" : undefined}
      className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left ${current ? "bg-orange-100 dark:bg-orange-900/30" : "hover:bg-slate-100 dark:hover:bg-slate-800"}`}>
      <img src={platformLogo(entry.code)} alt="" width={28} height={28} className="rounded" onError={(e) => fallBackToDefaultLogo(e.currentTarget)} />
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium">{entry.display_name}</span>
        <span className="block text-xs text-slate-500">{entry.code}</span>
      </span>
      {entry.settings_available ? (
        <span className="flex items-center gap-1 text-xs text-slate-500">
          <span aria-hidden="true" className={`h-2 w-2 rounded-full ${entry.active ? "bg-emerald-500" : "bg-slate-400"}`} />
          {entry.active ? "Ativo" : "Inativo"}
        </span>
      ) : (
        <span className="text-xs text-slate-400">—</span>
      )}
    </button>
  );
}

function NoPanelHint({ entry }: { entry: CatalogueEntry }) {
  return (
    <div className="max-w-2xl space-y-3">
      <h2 className="font-display text-2xl font-semibold">{entry.display_name} <span className="text-slate-400">({entry.code})</span></h2>
      <p>A API já conhece esta plataforma no catálogo, mas ainda não há painel registrado no desktop. Para habilitar:</p>
      <ol className="list-decimal space-y-1 pl-6 text-sm">
        <li>No backend, crie o painel de configurações da plataforma (um <code>Admin</code> de <code>platsettings</code>) e registre-o na inicialização.</li>
        <li>Na interface, acrescente o código <code>{entry.code}</code> à tabela de painéis.</li>
      </ol>
    </div>
  );
}
