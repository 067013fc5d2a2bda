import { useEffect, useMemo, useRef } from "react";
import { useShell } from "../components/ShellContext";
import { useSound } from "../components/Settings";
import { arrival, countText, emptyOrdersText, kOrderFilters, pendingButtonText, searchOrders, withoutTable, type OrderFilter } from "../orders/list";
import { useOrders } from "../orders/OrdersState";
import { MenuButton } from "../orders/ui/Menu";
import { ListError, NoMatch, OrderColumns, PendingButton } from "../orders/ui/OrderColumns";

export function OrdersScreen() {
  const { search } = useShell();
  const { orders, ordersFilter, setOrdersFilter, pendingCounts, selected } = useOrders();
  const sound = useSound();
  const all = useMemo(() => withoutTable(orders.data ?? []), [orders.data]);
  const shown = useMemo(() => searchOrders(all, search), [all, search]);

  // Sound rule 1: ids seen in this filter's list; the first real arrival after a filter change only fills them.
  const seen = useRef<{ filter: OrderFilter; ids: Set<string> | null }>({ filter: ordersFilter, ids: null });
  const playIfQuiet = useRef(sound.playIfQuiet);
  playIfQuiet.current = sound.playIfQuiet;
  useEffect(() => {
    if (seen.current.filter !== ordersFilter) seen.current = { filter: ordersFilter, ids: null };
    if (!orders.data || orders.isPlaceholderData) return;
    const { seen: ids, fresh } = arrival(seen.current.ids, orders.data);
    seen.current.ids = ids;
    if (fresh) playIfQuiet.current();
  }, [orders.data, orders.isPlaceholderData, ordersFilter]);

  const filter = kOrderFilters.find((f) => f.value === ordersFilter)!;
  const empty = emptyOrdersText(ordersFilter);
  return (
    <OrderColumns
      title="Pedidos"
      count={countText(shown.length)}
      controls={
        <MenuButton label="Filtro de status" caption="Status" value={filter.label}
          items={kOrderFilters.map((f) => ({ key: f.value, label: f.label, checked: f.value === ordersFilter }))}
          onPick={(k) => setOrdersFilter(k as OrderFilter)} />
      }
      notices={
        <>
          {ordersFilter !== "all" && ordersFilter !== "P" && pendingCounts.orders > 0 ? (
            <PendingButton text={pendingButtonText(pendingCounts.orders)} onClick={() => setOrdersFilter("all")} />
          ) : null}
          <ListError error={orders.error} />
        </>
      }
      orders={shown}
      empty={
        orders.error && all.length === 0 ? null : all.length === 0 ? (
          <div className="space-y-2">
            <p>{empty.text}</p>
            {empty.hint ? <p className="text-xs">{empty.hint}</p> : null}
            {empty.showAll ? (
              <button type="button" className="rounded-lg border border-slate-300 px-3 py-1 hover:bg-slate-100 dark:border-slate-600 dark:hover:bg-slate-800"
                onClick={() => setOrdersFilter("all")}>
                Ver todos
              </button>
            ) : null}
          </div>
        ) : (
          <NoMatch search={search} />
        )
      }
      detail={selected && selected.tableLabel === undefined ? selected : null}
    />
  );
}
