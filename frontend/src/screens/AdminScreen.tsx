// "Administrativo": the raw-order archive (filters, paging, document dialog, replay, manual import) and the
// clearing of the integration tables.
import { useCallback, useEffect, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { Modal } from "../components/Modal";
import { platformName } from "../lib/names";
import { refreshOrders } from "../orders/data";
import { Menu } from "../orders/ui/Menu";
import { clearPlatforms, fetchArchive } from "../admin/api";
import {
  archiveDate, filterPlatformOptions, kDefaultFromTime, kDefaultToTime, kNoFilters, kPageSize, kSearchDelayMs,
  nextDisabled, previousDisabled, previousOffset, showingText, type ArchiveFilters, type ArchiveRow,
} from "../admin/archive";
import { ImportDialog, RowDialog } from "../admin/ui/ArchiveDialogs";

const input = "rounded-lg border border-slate-300 bg-white px-3 py-1.5 text-sm outline-none focus:border-orange-500 dark:border-slate-600 dark:bg-slate-900";
const plain = "rounded-lg border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-100 disabled:cursor-not-allowed disabled:opacity-50 dark:border-slate-600 dark:hover:bg-slate-800";

export function AdminScreen() {
  return (
    <section aria-label="Administrativo" className="mx-auto max-w-6xl space-y-6 p-6">
      <div>
        <h1 className="font-display text-3xl font-semibold">Administrativo</h1>
        <p className="text-slate-500 dark:text-slate-400">Ferramentas de administração e testes do sistema.</p>
      </div>
      <ArchiveList />
      <ClearCard />
    </section>
  );
}

function ArchiveList() {
  const [typed, setTyped] = useState("");
  const [filters, setFilters] = useState<ArchiveFilters>(kNoFilters);
  const [offset, setOffset] = useState(0);
  const [rows, setRows] = useState<ArchiveRow[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [reloads, setReloads] = useState(0);
  const [menuOpen, setMenuOpen] = useState(false);
  const [open, setOpen] = useState<ArchiveRow | null>(null);
  const [importing, setImporting] = useState(false);

  // Every change of a filter goes back to the first page at once; the search text is used after a pause.
  const change = (f: Partial<ArchiveFilters>) => {
    setFilters((prev) => ({ ...prev, ...f }));
    setOffset(0);
  };
  const onType = (s: string) => {
    setTyped(s);
    setOffset(0);
  };
  useEffect(() => {
    const t = setTimeout(() => setFilters((prev) => (prev.search === typed ? prev : { ...prev, search: typed })), kSearchDelayMs);
    return () => clearTimeout(t);
  }, [typed]);

  const seq = useRef(0);
  useEffect(() => {
    const mine = ++seq.current;
    setLoading(true);
    fetchArchive(filters, offset)
      .then((page) => {
        if (mine !== seq.current) return;
        setRows(page.rows);
        setTotal(page.total);
      })
      .catch((err: Error) => mine === seq.current && toast.error("Falha ao carregar histórico", { description: err.message }))
      .finally(() => mine === seq.current && setLoading(false));
  }, [filters, offset, reloads]);
  const reload = useCallback(() => setReloads((n) => n + 1), []);

  const periodSet = filters.fromDay !== "" || filters.toDay !== "";
  const platformLabel = filters.plataforma ? `${platformName(filters.plataforma)} (${filters.plataforma})` : "Todas as plataformas";

  return (
    <section aria-label="Histórico de JSONs" className="rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-700 dark:bg-slate-800">
      <div className="mb-3 flex items-center justify-between">
        <h2 className="font-display text-xl font-semibold">Histórico de JSONs</h2>
        <div className="flex gap-2">
          <button type="button" className={plain} onClick={reload}>Atualizar</button>
          <button type="button" className={plain} onClick={() => setImporting(true)}>Importar JSON</button>
        </div>
      </div>
      <div className="mb-3 flex flex-wrap items-center gap-2">
        {/* Never narrower than its placeholder: the row wraps first. */}
        <input type="search" className={`${input} min-w-80 flex-1`} value={typed} onChange={(e) => onType(e.target.value)}
          placeholder="Buscar por cliente ou código do pedido…" aria-label="Buscar por cliente ou código do pedido" />
        <input type="date" className={input} aria-label="Dia inicial do período" value={filters.fromDay} onChange={(e) => change({ fromDay: e.target.value })} />
        <input type="time" className={input} aria-label="Hora inicial do período" value={filters.fromTime} onChange={(e) => change({ fromTime: e.target.value })} />
        <span className="text-sm text-slate-500">até</span>
        <input type="date" className={input} aria-label="Dia final do período" value={filters.toDay} onChange={(e) => change({ toDay: e.target.value })} />
        <input type="time" className={input} aria-label="Hora final do período" value={filters.toTime} onChange={(e) => change({ toTime: e.target.value })} />
        {periodSet ? (
          <button type="button" className={plain}
            onClick={() => change({ fromDay: "", toDay: "", fromTime: kDefaultFromTime, toTime: kDefaultToTime })}>
            Limpar período
          </button>
        ) : null}
        <div className="relative">
          <button type="button" className={plain} aria-label="Filtrar por plataforma" aria-haspopup="menu" aria-expanded={menuOpen}
            title="Filtrar por plataforma" onClick={() => setMenuOpen((o) => !o)}>
            {platformLabel}
          </button>
          {menuOpen ? (
            <Menu label="Filtrar por plataforma" className="absolute right-0 z-20 mt-1 max-h-80 overflow-auto"
              items={[{ key: "", label: "Todas as plataformas", checked: filters.plataforma === "" },
                ...filterPlatformOptions().map((o) => ({ key: o.code, label: o.label, checked: filters.plataforma === o.code }))]}
              onClose={() => setMenuOpen(false)}
              onPick={(code) => {
                setMenuOpen(false);
                change({ plataforma: code });
              }} />
          ) : null}
        </div>
      </div>

      <table className="w-full table-fixed text-left text-sm">
        <thead className="border-b border-slate-200 text-xs uppercase text-slate-500 dark:border-slate-700">
          <tr>
            <th className="w-24 py-2">COD</th>
            <th className="w-28 py-2">Plataforma</th>
            <th className="py-2">Código do pedido</th>
            <th className="w-48 py-2">Data/Hora</th>
            <th className="w-40 py-2">Ação</th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={5} className="py-6 text-center text-slate-500">{loading ? "Carregando…" : "Nenhum registro encontrado."}</td>
            </tr>
          ) : (
            rows.map((r) => (
              <tr key={r.cod} className="border-b border-slate-100 dark:border-slate-700/60">
                <td className="py-2 font-mono">{r.cod}</td>
                <td className="py-2">{r.plataforma || "—"}</td>
                <td className="truncate py-2 font-mono" title={r.cod_pedido}>{r.cod_pedido}</td>
                <td className="py-2">{archiveDate(r.data_hora)}</td>
                <td className="py-2">
                  <button type="button" className="text-sm font-semibold text-orange-600 hover:underline" onClick={() => setOpen(r)}>
                    Ver / Reimportar
                  </button>
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
      <div className="mt-3 flex items-center justify-between text-sm">
        <span>{showingText(rows.length, total)}</span>
        <div className="flex gap-2">
          <button type="button" className={plain} disabled={previousDisabled(offset, loading)} onClick={() => setOffset(previousOffset(offset))}>
            ← Anterior
          </button>
          <button type="button" className={plain} disabled={nextDisabled(offset, total, loading)} onClick={() => setOffset(offset + kPageSize)}>
            Próximo →
          </button>
        </div>
      </div>

      {open ? <RowDialog row={open} onClose={() => setOpen(null)} onImported={reload} /> : null}
      {importing ? <ImportDialog onClose={() => setImporting(false)} onImported={reload} /> : null}
    </section>
  );
}

function ClearCard() {
  const [confirm, setConfirm] = useState(false);
  const qc = useQueryClient();

  const clear = async () => {
    setConfirm(false);
    const id = toast.loading("Limpando pedidos...");
    try {
      const detail = await clearPlatforms();
      refreshOrders(qc);
      toast.success(detail || "Pedidos removidos com sucesso.", { id });
    } catch (err) {
      toast.error(`Erro: ${(err as Error).message}`, { id });
    }
  };

  return (
    <section aria-label="Limpar Plataformas" className="rounded-xl border border-red-200 bg-white p-4 dark:border-red-900 dark:bg-slate-800">
      <h2 className="font-display text-xl font-semibold">Limpar Plataformas</h2>
      <p className="text-sm text-slate-600 dark:text-slate-300">Remove todos os pedidos das integrações para testes.</p>
      <p role="note" className="my-3 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-900/30 dark:text-red-300">
        Esta ação apaga todos os pedidos das integrações do Quintaro. Isso fará com que pedidos já no Tavelo parem de sincronizar o status. Não pode ser desfeito.
      </p>
      <button type="button" className="rounded-lg bg-red-600 px-4 py-2 text-sm font-semibold text-white hover:bg-red-700" onClick={() => setConfirm(true)}>
        Limpar todos os pedidos
      </button>
      {confirm ? (
        <Modal title="Apagar todos os pedidos?" onEscape={() => setConfirm(false)} onBackdrop={() => setConfirm(false)}>
          <p className="mb-6 text-slate-600 dark:text-slate-300">
            Todos os pedidos das integrações serão removidos. Isso fará com que pedidos já no Tavelo parem de sincronizar o status. Esta ação não pode ser desfeita.
          </p>
          <div className="flex justify-end gap-3">
            <button type="button" className="rounded-lg px-4 py-2 hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => setConfirm(false)}>Cancelar</button>
            <button type="button" className="rounded-lg bg-red-600 px-4 py-2 font-semibold text-white hover:bg-red-700" onClick={() => void clear()}>
              Apagar tudo
            </button>
          </div>
        </Modal>
      ) : null}
    </section>
  );
}
