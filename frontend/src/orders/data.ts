// The orders data layer shared by the orders and tables screens and the side-bar badges.
import { keepPreviousData, useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { apiFetch, apiJSON, ApiError } from "../lib/api";
import { queryKeys } from "../lib/queryKeys";
import { useReadyQuery } from "../components/ShellContext";
import { ordersPath } from "./list";
import { buildLineTree, type LineNode, type OrderLineRow } from "./tree";
import { numericCod, toOrderView, type IntegrationOrder, type OrderView } from "./view";

const kListRefetchMs = 15_000;
const kNoDatabase = "API sem MySQL: configure QUINTARO_DATABASE_DSN e reinicie o servidor";

async function fetchOrders(filter: string): Promise<OrderView[]> {
  let rows: unknown;
  try {
    rows = await apiJSON<unknown>(ordersPath(filter), {}, "Falha ao listar pedidos");
  } catch (err) {
    if (err instanceof ApiError && err.status === 503) throw new ApiError(503, kNoDatabase);
    throw err;
  }
  if (!Array.isArray(rows)) return [];
  return rows.filter((r): r is IntegrationOrder => !!r && typeof r === "object").map((r) => toOrderView(r));
}

export function useOrderList(filter: string) {
  return useReadyQuery({
    queryKey: queryKeys.orderList(filter),
    queryFn: () => fetchOrders(filter),
    refetchInterval: kListRefetchMs,
    placeholderData: keepPreviousData,
  });
}

export function usePendingList() {
  return useReadyQuery({
    queryKey: queryKeys.pendingBadge,
    queryFn: () => fetchOrders("P"),
    refetchInterval: kListRefetchMs,
  });
}

export interface FeeRow {
  tipo?: string;
  nome?: string;
  valor?: number;
}

export interface PaymentRow {
  cod?: number;
  nome?: string;
  valor?: number;
  prepago?: string;
  troco?: number;
  bandeira?: string;
}

export interface OrderDetail {
  lines: LineNode[];
  payments: PaymentRow[];
  fees: FeeRow[];
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? v.filter((e) => e && typeof e === "object") : []);

async function fetchDetail(cod: number): Promise<OrderDetail> {
  const base = `/v1/orders/${cod}`;
  const [lines, payments, fees] = await Promise.all([
    apiJSON<unknown>(`${base}/lines`),
    apiJSON<unknown>(`${base}/payments`).catch(() => []),
    apiJSON<unknown>(`${base}/fees`).catch(() => []),
  ]);
  return { lines: buildLineTree(list<OrderLineRow>(lines)), payments: list<PaymentRow>(payments), fees: list<FeeRow>(fees) };
}

export function useOrderDetail(id: string | null) {
  const cod = id === null ? null : numericCod(id);
  return useReadyQuery({
    queryKey: queryKeys.orderDetail(cod ?? 0),
    queryFn: () => fetchDetail(cod!),
    enabled: cod !== null,
  });
}

export function refreshOrders(qc: QueryClient): void {
  void qc.invalidateQueries({ queryKey: queryKeys.orderLists });
  void qc.invalidateQueries({ queryKey: queryKeys.pendingBadge });
}

const kBadCod = "Pedido sem COD numérico válido.";

export function useImportOrder() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: async (o: OrderView) => {
      const cod = numericCod(o.id)!;
      if (o.status === "completed" && o.noErp) {
        await apiFetch(`/v1/erp/import-archived/${cod}`, { method: "POST" }, `Falha ao importar pedido ${cod} ao Tavelo`);
      } else {
        await apiFetch(`/v1/erp/import/${cod}`, { method: "POST" }, `Falha ao importar pedido ${cod}`);
      }
      return cod;
    },
    onSuccess: (cod, o) => {
      void qc.invalidateQueries({ queryKey: queryKeys.orderDetail(cod) });
      toast.success("Pedido enviado ao Tavelo para impressão.", { description: `Pedido ${o.orderNumber}` });
      refreshOrders(qc);
    },
    onError: (err) => toast.error("Falha ao aceitar pedido", { description: err.message }),
  });
}

export function useRemoveOrder() {
  const qc = useQueryClient();
  return useMutation({
    mutationFn: async (o: OrderView) => {
      const cod = numericCod(o.id)!;
      await apiFetch(`/v1/orders/${cod}`, { method: "DELETE" }, `Falha ao excluir pedido ${cod}`);
    },
    onSuccess: (_r, o) => {
      toast.success("Pedido excluído da lista.", { description: `Pedido ${o.orderNumber}` });
      refreshOrders(qc);
    },
    onError: (err) => toast.error("Falha ao excluir pedido", { description: err.message }),
  });
}

// Both operations refuse an order whose id is not a COD before sending anything.
export function withValidCod(o: OrderView, run: () => void): void {
  if (numericCod(o.id) === null) {
    toast.error(kBadCod);
    return;
  }
  run();
}
