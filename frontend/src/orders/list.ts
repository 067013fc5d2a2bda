// Rules of the order lists: filters, search, selection, empty texts, badges, the tables screen's orders
// and groups, and when the new-order sound plays.
import type { DisplayState, OrderView } from "./view";

export type OrderFilter = "all" | "P" | "A" | "C" | "T" | "V" | "F" | "R";

export const kOrderFilters: { value: OrderFilter; label: string; emptyName: string }[] = [
  { value: "all", label: "Todos", emptyName: "" },
  { value: "P", label: "Pendente", emptyName: "Pendente" },
  { value: "A", label: "Aceito", emptyName: "Aceito" },
  { value: "C", label: "Preparando", emptyName: "Preparando" },
  { value: "T", label: "Em Entrega", emptyName: "Em Entrega" },
  { value: "V", label: "Pronto", emptyName: "Pronto p/ retirada" },
  { value: "F", label: "Concluído", emptyName: "Concluído" },
  { value: "R", label: "Cancelado", emptyName: "Cancelado" },
];

export const kTableFilters = kOrderFilters.filter((f) => ["all", "P", "A", "C"].includes(f.value));

export function ordersPath(filter: string): string {
  const f = filter.trim();
  return f === "" || f === "all" || f === "*" ? "/v1/orders" : `/v1/orders?status=${encodeURIComponent(f)}`;
}

export function countText(n: number): string {
  return n === 1 ? `${n} pedido` : `${n} pedidos`;
}

export function pendingButtonText(n: number): string {
  return n === 1 ? `Ver ${n} pendente aguardando aceite` : `Ver ${n} pendentes aguardando aceite`;
}

export function matchesSearch(o: OrderView, search: string): boolean {
  const s = search.trim().toLowerCase();
  if (s === "") return true;
  return o.customer.name.toLowerCase().includes(s) || o.orderNumber.toLowerCase().includes(s);
}

export function searchOrders(orders: OrderView[], search: string): OrderView[] {
  return orders.filter((o) => matchesSearch(o, search));
}

// The empty-list texts of the orders screen: the line and whether the "Ver todos" button goes with it.
export function emptyOrdersText(filter: OrderFilter): { text: string; hint?: string; showAll: boolean } {
  if (filter === "all") return { text: "Nenhum pedido recente.", showAll: false };
  const name = kOrderFilters.find((f) => f.value === filter)?.emptyName ?? filter;
  return {
    text: `Nenhum pedido com o filtro ${name}.`,
    ...(filter === "R" ? { hint: "Aqui aparecem os pedidos cancelados pela plataforma e os cancelados no caixa Tavelo." } : {}),
    showAll: true,
  };
}

export const noMatchText = (search: string) => ({ before: "Nenhum pedido encontrado para", quoted: `"${search.trim()}"`, after: "no filtro atual." });

// The badge numbers from the pending list: without a table label for "Pedidos", with one for "Mesas/Comandas".
export function badgeCounts(pending: OrderView[]): { orders: number; tables: number } {
  let tables = 0;
  for (const o of pending) if (o.tableLabel !== undefined) tables += 1;
  return { orders: pending.length - tables, tables };
}

export const withoutTable = (orders: OrderView[]) => orders.filter((o) => o.tableLabel === undefined);

export function tableOrders(orders: OrderView[]): OrderView[] {
  return orders.filter((o) => o.tableLabel !== undefined && (o.status === "pending" || o.status === "accepted" || o.mesaAtiva));
}

const collator = new Intl.Collator("pt-BR", { numeric: true, sensitivity: "base" });

export function tableGroups(orders: OrderView[]): string[] {
  const set = new Set<string>();
  for (const o of orders) if (o.mesaGroup) set.add(o.mesaGroup);
  return [...set].sort(collator.compare);
}

// The table filter falls back to "Todas" ("") when its group is gone.
export function effectiveGroup(group: string, groups: string[]): string {
  return group !== "" && groups.includes(group) ? group : "";
}

export function shownTableOrders(orders: OrderView[], group: string, search: string): OrderView[] {
  return searchOrders(group === "" ? orders : orders.filter((o) => o.mesaGroup === group), search);
}

// Selection rule 2: the selected order replaced by its latest data, from the orders screen's list first.
export function reselect(selectedId: string | null, orders: OrderView[], tables: OrderView[]): OrderView | null {
  if (selectedId === null) return null;
  return orders.find((o) => o.id === selectedId) ?? tables.find((o) => o.id === selectedId) ?? null;
}

const kQuietStates: DisplayState[] = ["completed", "cancelled", "cancelled_erp"];

// Sound rule 1, one arrival of the current filter's list. `seen` is null before the first arrival since the
// page loaded or the filter changed. Returns the new set and whether a new, still open order arrived.
export function arrival(seen: Set<string> | null, orders: OrderView[]): { seen: Set<string>; fresh: boolean } {
  const next = new Set(seen ?? []);
  let fresh = false;
  for (const o of orders) {
    if (next.has(o.id)) continue;
    next.add(o.id);
    if (seen !== null && !kQuietStates.includes(o.status)) fresh = true;
  }
  return { seen: next, fresh };
}
