// The two columns both order screens share: a list of cards with its header and messages, and the detail.
import type { ReactNode } from "react";
import { useOrders } from "../OrdersState";
import type { OrderView } from "../view";
import { OrderCard } from "./OrderCard";
import { OrderDetailPane } from "./OrderDetail";
import { useRemoval } from "./RemoveOrder";

interface ColumnsProps {
  title: string;
  count: string;
  controls: ReactNode;
  notices: ReactNode;
  orders: OrderView[];
  empty: ReactNode;
  detail: OrderView | null;
}

export function OrderColumns({ title, count, controls, notices, orders, empty, detail }: ColumnsProps) {
  const { selected, select } = useOrders();
  const removal = useRemoval();
  return (
    <div className="flex h-full min-h-0">
      <section aria-label={title} className="flex w-96 shrink-0 flex-col border-r border-slate-200 dark:border-slate-700">
        <div className="flex items-baseline gap-2 px-4 pt-4">
          <h1 className="font-display text-xl font-semibold">{title}</h1>
          <span className="whitespace-nowrap text-sm text-slate-500">{count}</span>
        </div>
        <div className="flex flex-wrap items-center gap-2 px-4 py-2">{controls}</div>
        <div className="space-y-2 px-4">{notices}</div>
        {/* Right under the filter that caused it, not at the foot of the column. */}
        {orders.length === 0 ? <div className="px-4 py-6 text-center text-sm text-slate-500">{empty}</div> : null}
        <ul className="min-h-0 flex-1 space-y-2 overflow-auto px-4 py-2" aria-label={`Lista de ${title}`}>
          {orders.map((o) => (
            <OrderCard key={o.id} order={o} selected={selected?.id === o.id} onSelect={() => select(o.id)}
              onMenu={(x, y) => removal.openMenu(o, x, y)} />
          ))}
        </ul>
      </section>
      <div className="min-w-0 flex-1">
        <OrderDetailPane order={detail} />
      </div>
      {removal.ui}
    </div>
  );
}

export function ListError({ error }: { error: Error | null }) {
  if (!error) return null;
  return (
    <p role="alert" title={error.message} className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950/50 dark:text-red-300">
      Não foi possível carregar os pedidos.
    </p>
  );
}

export function PendingButton({ text, onClick }: { text: string; onClick: () => void }) {
  return (
    <button type="button" onClick={onClick}
      className="w-full rounded-lg bg-amber-100 px-3 py-2 text-sm font-semibold text-amber-900 hover:bg-amber-200 dark:bg-amber-900/40 dark:text-amber-100">
      {text}
    </button>
  );
}

export function NoMatch({ search }: { search: string }) {
  return (
    <p>
      Nenhum pedido encontrado para <strong>"{search.trim()}"</strong> no filtro atual.
    </p>
  );
}
