import { useEffect, useMemo } from "react";
import { useShell } from "../components/ShellContext";
import { countText, effectiveGroup, kTableFilters, pendingButtonText, shownTableOrders, tableGroups, tableOrders, type OrderFilter } from "../orders/list";
import { useOrders } from "../orders/OrdersState";
import { MenuButton } from "../orders/ui/Menu";
import { ListError, NoMatch, OrderColumns, PendingButton } from "../orders/ui/OrderColumns";

export function TablesScreen() {
  const { search } = useShell();
  const { tables, orders, tablesFilter, setTablesFilter, tableGroup, setTableGroup, pendingCounts, selected } = useOrders();
  const open = useMemo(() => tableOrders(tables.data ?? []), [tables.data]);
  const groups = useMemo(() => tableGroups(open), [open]);
  const group = effectiveGroup(tableGroup, groups);
  useEffect(() => {
    if (group !== tableGroup) setTableGroup(group);
  }, [group, tableGroup, setTableGroup]);
  const shown = useMemo(() => shownTableOrders(open, group, search), [open, group, search]);
  const filter = kTableFilters.find((f) => f.value === tablesFilter)!;

  return (
    <OrderColumns
      title="Mesas/Comandas"
      count={countText(shown.length)}
      controls={
        <>
          <MenuButton label="Filtro de status" caption="Status" value={filter.label}
            items={kTableFilters.map((f) => ({ key: f.value, label: f.label, checked: f.value === tablesFilter }))}
            onPick={(k) => setTablesFilter(k as OrderFilter)} />
          {groups.length > 0 ? (
            <MenuButton label="Filtro de mesa" caption="Mesa" value={group === "" ? "Todas" : group}
              items={[{ key: "", label: "Todas", checked: group === "" }, ...groups.map((g) => ({ key: g, label: g, checked: g === group }))]}
              onPick={setTableGroup} />
          ) : null}
        </>
      }
      notices={
        <>
          {(tablesFilter === "A" || tablesFilter === "C") && pendingCounts.tables > 0 ? (
            <PendingButton text={pendingButtonText(pendingCounts.tables)} onClick={() => setTablesFilter("all")} />
          ) : null}
          <ListError error={orders.error} />
        </>
      }
      orders={shown}
      empty={open.length === 0 ? (orders.error ? null : <p>Nenhuma mesa ou comanda ativa.</p>) : <NoMatch search={search} />}
      detail={selected && selected.tableLabel !== undefined ? selected : null}
    />
  );
}
