// The removal flow: a menu at the pointer (kept inside the window) with "Excluir da lista", then the
// confirmation, then DELETE.
import { useState } from "react";
import { Modal } from "../../components/Modal";
import { useRemoveOrder, withValidCod } from "../data";
import type { OrderView } from "../view";
import { Menu } from "./Menu";

export interface MenuAt {
  order: OrderView;
  x: number;
  y: number;
}

export function useRemoval() {
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [confirm, setConfirm] = useState<OrderView | null>(null);
  const remove = useRemoveOrder();

  const ui = (
    <>
      {menu ? (
        <Menu label="Ações do pedido" items={[{ key: "remove", label: "Excluir da lista" }]}
          className="fixed"
          style={{ left: Math.min(menu.x, window.innerWidth - 200), top: Math.min(menu.y, window.innerHeight - 60) }}
          onClose={() => setMenu(null)}
          onPick={() => {
            setConfirm(menu.order);
            setMenu(null);
          }} />
      ) : null}
      {confirm ? (
        <Modal title={`Excluir o pedido ${confirm.orderNumber}?`} onEscape={() => setConfirm(null)}>
          <p className="mb-6 text-slate-600 dark:text-slate-300">
            O pedido será removido da lista do Quintaro. Se já tiver sido enviado ao Tavelo, ele continua lá, apenas deixa de sincronizar o status. Esta ação não pode ser desfeita.
          </p>
          <div className="flex justify-end gap-3">
            <button type="button" className="rounded-lg px-4 py-2 hover:bg-slate-100 dark:hover:bg-slate-700" onClick={() => setConfirm(null)}>
              Cancelar
            </button>
            <button type="button" className="rounded-lg bg-red-600 px-4 py-2 font-semibold text-white hover:bg-red-700"
              onClick={() => {
                const o = confirm;
                setConfirm(null);
                withValidCod(o, () => remove.mutate(o));
              }}>
              Excluir
            </button>
          </div>
        </Modal>
      ) : null}
    </>
  );
  return { openMenu: (order: OrderView, x: number, y: number) => setMenu({ order, x, y }), ui };
}
