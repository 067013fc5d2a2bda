// State the orders and tables screens share: the selected order, each screen's filters, the lists, the
// pending list behind the badges, and the repeated sound while orders wait for acceptance.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useShell } from "../components/ShellContext";
import { useSound } from "../components/Settings";
import { useOrderList, usePendingList } from "./data";
import { badgeCounts, reselect, tableOrders, withoutTable, type OrderFilter } from "./list";
import type { OrderView } from "./view";

const kRepeatMs = 10_000;

type ListQuery = ReturnType<typeof useOrderList>;

interface OrdersValue {
  ordersFilter: OrderFilter;
  setOrdersFilter: (f: OrderFilter) => void;
  tablesFilter: OrderFilter;
  setTablesFilter: (f: OrderFilter) => void;
  tableGroup: string;
  setTableGroup: (g: string) => void;
  orders: ListQuery;
  tables: ListQuery;
  pendingCounts: { orders: number; tables: number };
  selected: OrderView | null;
  select: (id: string | null) => void;
}

const OrdersContext = createContext<OrdersValue | null>(null);

export function useOrders(): OrdersValue {
  const v = useContext(OrdersContext);
  if (!v) throw new Error("useOrders outside OrdersProvider");
  return v;
}

export function OrdersProvider({ children }: { children: ReactNode }) {
  const [ordersFilter, setOrdersFilter] = useState<OrderFilter>("all");
  const [tablesFilter, setTablesFilter] = useState<OrderFilter>("all");
  const [tableGroup, setTableGroup] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const firstSelectionDone = useRef(false);
  const orders = useOrderList(ordersFilter);
  const tables = useOrderList(tablesFilter);
  const pending = usePendingList();
  const { setBadges } = useShell();
  const sound = useSound();

  const ordersList = useMemo(() => withoutTable(orders.data ?? []), [orders.data]);
  const tablesList = useMemo(() => tableOrders(tables.data ?? []), [tables.data]);

  // Selection rule 1: the first list with data selects its first order, once.
  useEffect(() => {
    if (firstSelectionDone.current || !orders.data || orders.isPlaceholderData) return;
    firstSelectionDone.current = true;
    if (selectedId === null && ordersList.length > 0) setSelectedId(ordersList[0].id);
  }, [orders.data, orders.isPlaceholderData, ordersList, selectedId]);

  // Selection rule 2: an order that left both lists is no longer selected.
  const selected = useMemo(() => reselect(selectedId, ordersList, tablesList), [selectedId, ordersList, tablesList]);
  useEffect(() => {
    if (selectedId !== null && selected === null && orders.data && tables.data) setSelectedId(null);
  }, [selectedId, selected, orders.data, tables.data]);

  const pendingCounts = useMemo(() => badgeCounts(pending.data ?? []), [pending.data]);
  useEffect(() => setBadges(pendingCounts), [pendingCounts, setBadges]);

  // Sound rule 3: every 10 s while the pending list holds an order, on whatever screen is open.
  const hasPending = (pending.data?.length ?? 0) > 0;
  const play = useRef(sound.play);
  play.current = sound.play;
  useEffect(() => {
    if (!hasPending) return;
    const id = window.setInterval(() => play.current(), kRepeatMs);
    return () => window.clearInterval(id);
  }, [hasPending]);

  const select = useCallback((id: string | null) => setSelectedId(id), []);
  const value: OrdersValue = {
    ordersFilter,
    setOrdersFilter,
    tablesFilter,
    setTablesFilter,
    tableGroup,
    setTableGroup,
    orders,
    tables,
    pendingCounts,
    selected,
    select,
  };
  return <OrdersContext.Provider value={value}>{children}</OrdersContext.Provider>;
}
