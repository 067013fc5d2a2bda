import { useEffect, useState } from "react";
import { emitShellEvent, onShellEvent } from "../lib/shell";

export function CloseDialog() {
  const [open, setOpen] = useState(false);
  useEffect(() => onShellEvent("app:close-requested", () => setOpen(true)), []);
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-slate-900/60" role="dialog" aria-modal="true">
      <div className="max-w-sm rounded-2xl bg-white p-6 shadow-2xl dark:bg-slate-800 dark:text-slate-100">
        <h2 className="mb-2 font-display text-xl font-semibold">Fechar o Quintaro?</h2>
        <p className="mb-6 text-slate-600 dark:text-slate-300">
          Com o aplicativo fechado, os pedidos das plataformas deixam de ser recebidos e importados.
        </p>
        <div className="flex justify-end gap-3">
          <button className="rounded-lg px-4 py-2 hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => setOpen(false)}>
            Cancelar
          </button>
          <button
            className="rounded-lg bg-red-600 px-4 py-2 font-semibold text-white hover:bg-red-700"
            onClick={() => {
              setOpen(false);
              emitShellEvent("app:close-confirmed");
            }}
          >
            Fechar
          </button>
        </div>
      </div>
    </div>
  );
}
