import { useEffect, useState } from "react";
import { emitShellEvent, onShellEvent } from "../lib/shell";
import { Modal } from "./Modal";

export function CloseDialog() {
  const [open, setOpen] = useState(false);
  useEffect(() => onShellEvent("app:close-requested", () => setOpen(true)), []);
  if (!open) return null;
  return (
    <Modal title="Fechar o Quintaro?" onEscape={() => setOpen(false)} z="z-[70]">
      <p className="mb-6 text-slate-600 dark:text-slate-300">
        Com o aplicativo fechado, os pedidos das plataformas deixam de ser recebidos e importados.
      </p>
      <div className="flex justify-end gap-3">
        <button type="button" className="rounded-lg px-4 py-2 hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => setOpen(false)}>
          Cancelar
        </button>
        <button
          type="button"
          className="rounded-lg bg-red-600 px-4 py-2 font-semibold text-white hover:bg-red-700"
          onClick={() => {
            setOpen(false);
            emitShellEvent("app:close-confirmed");
          }}
        >
          Fechar
        </button>
      </div>
    </Modal>
  );
}
