// The archived document's dialog (show, copy, replay) and the manual import dialog, with the result both show.
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { Modal } from "../../components/Modal";
import { CloseIcon } from "../../components/icons";
import { platformName } from "../../lib/names";
import { refreshOrders } from "../../orders/data";
import { fetchArchiveRow, importDocument, replayRow } from "../api";
import {
  archiveDate, archivePlatformOptions, documentText, isJSONText, resultBanner, stepLines, type ArchiveRow,
  type ReplayReply, type ReplayResult,
} from "../archive";

const button = "rounded-lg bg-orange-500 px-4 py-2 text-sm font-semibold text-white hover:bg-orange-600 disabled:cursor-not-allowed disabled:opacity-50";
const small = "rounded-lg border border-slate-300 px-3 py-1 text-xs hover:bg-slate-100 disabled:opacity-50 dark:border-slate-600 dark:hover:bg-slate-700";
const closeButton = "absolute right-4 top-4 rounded-lg p-2 text-slate-500 hover:bg-slate-100 dark:hover:bg-slate-700";

export function ResultView({ result }: { result: ReplayResult }) {
  const steps = stepLines(result);
  return (
    <div className="mt-4 space-y-2 text-sm" aria-label="Resultado">
      <p role="status" className={`rounded-lg px-3 py-2 font-medium ${result.success ? "bg-emerald-50 text-emerald-700 dark:bg-emerald-900/30 dark:text-emerald-300" : "bg-red-50 text-red-700 dark:bg-red-900/30 dark:text-red-300"}`}>
        {resultBanner(result)}
      </p>
      {steps.length > 0 ? (
        <>
          <h4 className="font-semibold">Passos executados</h4>
          <ol className="space-y-1">
            {steps.map((s, i) => (
              <li key={i} className="flex flex-wrap items-baseline gap-2">
                <span aria-label={s.ok ? "ok" : "falhou"} className={s.ok ? "text-emerald-600" : "text-red-600"}>{s.ok ? "✓" : "✗"}</span>
                <span>{s.label}</span>
                {s.duration ? <span className="text-xs text-slate-500">{s.duration}</span> : null}
                {s.message ? <span className="w-full pl-5 text-xs text-red-600">{s.message}</span> : null}
              </li>
            ))}
          </ol>
        </>
      ) : null}
    </div>
  );
}

interface RunTexts {
  done: string;
  failed: string;
  failedHint: string;
  error: string;
}

// A replay or an import: its result shows below the button; a success reloads the archive list and
// refreshes the order lists.
function useImportRun(onImported: () => void, texts: RunTexts) {
  const qc = useQueryClient();
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<ReplayResult | null>(null);
  const run = async (send: () => Promise<ReplayReply>) => {
    setRunning(true);
    try {
      const r = await send();
      setResult(r.result);
      if (r.result.success) {
        toast.success(texts.done, { description: `${r.plataforma} • ${r.cod_pedido}` });
        onImported();
        refreshOrders(qc);
      } else {
        toast.error(texts.failed, { description: r.result.error || texts.failedHint });
      }
    } catch (err) {
      toast.error(texts.error, { description: (err as Error).message });
    } finally {
      setRunning(false);
    }
  };
  return { running, result, run };
}

export function RowDialog({ row, onClose, onImported }: { row: ArchiveRow; onClose: () => void; onImported: () => void }) {
  const [doc, setDoc] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const { running, result, run } = useImportRun(onImported, {
    done: "Pedido reimportado com sucesso!", failed: "Replay falhou", failedHint: "ver passos abaixo", error: "Erro ao executar replay",
  });

  useEffect(() => {
    let live = true;
    fetchArchiveRow(row.cod)
      .then((d) => live && setDoc(documentText(d.json)))
      .catch((err: Error) => live && toast.error("Falha ao carregar detalhe", { description: err.message }))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [row.cod]);

  const copy = async () => {
    if (doc === null) return;
    try {
      await navigator.clipboard.writeText(doc);
      toast.success("JSON copiado");
    } catch (err) {
      toast.error("Falha ao copiar", { description: (err as Error).message });
    }
  };

  const replay = () => void run(() => replayRow(row.cod));

  return (
    <Modal title={`${platformName(row.plataforma)} · ${row.cod_pedido || "—"}`} onEscape={onClose} onBackdrop={onClose} width="max-w-5xl">
      <button type="button" className={closeButton} aria-label="Fechar" title="Fechar" onClick={onClose}><CloseIcon /></button>
      <p className="mb-4 truncate text-sm text-slate-500" title={row.cod_pedido}>
        {archiveDate(row.data_hora)} · COD {row.cod}
      </p>
      <div className="grid gap-6 md:grid-cols-[3fr_2fr]">
        <div className="min-w-0">
          <div className="mb-2 flex items-center justify-between">
            <h3 className="font-semibold">JSON do pedido</h3>
            <button type="button" className={small} disabled={doc === null} onClick={() => void copy()}>Copiar</button>
          </div>
          <pre aria-label="JSON do pedido" className="max-h-[60vh] overflow-auto rounded-lg bg-slate-900 p-3 font-mono text-xs text-slate-100">
            {loading ? "Carregando JSON…" : doc ?? "Sem conteúdo."}
          </pre>
        </div>
        <div>
          <h3 className="mb-2 font-semibold">Reimportação</h3>
          <p className="mb-3 text-sm text-slate-600 dark:text-slate-300">
            Reexecuta parse + apply deste JSON como se o pedido estivesse chegando agora. Se o pedido já existe com STATUS ≠ X, a operação é abortada para não duplicar.
          </p>
          <button type="button" className={button} disabled={running || loading} onClick={replay}>
            {running ? "Reimportando…" : "Reimportar pedido"}
          </button>
          {result ? <ResultView result={result} /> : null}
        </div>
      </div>
    </Modal>
  );
}

export function ImportDialog({ onClose, onImported }: { onClose: () => void; onImported: () => void }) {
  const [text, setText] = useState("");
  const [platform, setPlatform] = useState("");
  const { running, result, run } = useImportRun(onImported, {
    done: "Pedido importado com sucesso!", failed: "Import falhou", failedHint: "ver detalhes abaixo", error: "Erro ao importar",
  });

  // A text that is not JSON is refused here, before any request.
  const submit = () => {
    if (!isJSONText(text)) {
      toast.error("O conteúdo colado não é um JSON válido.");
      return;
    }
    void run(() => importDocument(platform, text));
  };

  return (
    <Modal title="Importar JSON manualmente" onEscape={onClose} onBackdrop={onClose} width="max-w-5xl">
      <button type="button" className={closeButton} aria-label="Fechar" title="Fechar" onClick={onClose}><CloseIcon /></button>
      <p className="mb-4 text-sm text-slate-500">Cole o JSON do pedido e escolha a plataforma de origem.</p>
      <div className="grid gap-6 md:grid-cols-[3fr_2fr]">
        <label className="block min-w-0">
          <span className="mb-2 block font-semibold">JSON do pedido</span>
          <textarea value={text} onChange={(e) => setText(e.target.value)} spellCheck={false} rows={18}
            placeholder="Cole aqui o JSON completo do pedido…"
            className="w-full rounded-lg border border-slate-300 bg-white p-3 font-mono text-xs outline-none focus:border-orange-500 dark:border-slate-600 dark:bg-slate-900" />
        </label>
        <div>
          <h3 className="mb-2 font-semibold">Importação</h3>
          <p className="mb-3 text-sm text-slate-600 dark:text-slate-300">
            O JSON é validado com o leitor da plataforma escolhida antes de gravar. Se a plataforma estiver errada, a importação é recusada.
          </p>
          <label className="mb-3 block text-sm">
            <span className="mb-1 block font-medium">Plataforma</span>
            <select value={platform} onChange={(e) => setPlatform(e.target.value)}
              className="w-full rounded-lg border border-slate-300 bg-white px-3 py-2 dark:border-slate-600 dark:bg-slate-900">
              <option value="">Selecione…</option>
              {archivePlatformOptions().map((o) => <option key={o.code} value={o.code}>{o.label}</option>)}
            </select>
          </label>
          <button type="button" className={button} disabled={running || platform === "" || text.trim() === ""} onClick={submit}>
            {running ? "Importando…" : "Importar pedido"}
          </button>
          {result ? <ResultView result={result} /> : null}
        </div>
      </div>
    </Modal>
  );
}
