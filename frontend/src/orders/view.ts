// The interface's order record, built from one integration order of /v1/orders, and the rules that derive
// its labels. Plain functions: no React, no timers.
import { platformName } from "../lib/names";
import { parseDate } from "../lib/format";

// What /v1/orders sends, as far as the interface reads it. Every field may be missing.
export interface IntegrationOrder {
  cod?: number | string;
  cod_pedido?: string;
  cod_pedido_curto?: string;
  plataforma?: string;
  status?: string;
  tipo_atendimento?: string;
  tipo_pedido?: string;
  msg_etapa?: string;
  num_tentativas?: number;
  cliente?: string;
  ddd?: string;
  fone?: string;
  endereco?: string;
  num?: string;
  compl?: string;
  bairro?: string;
  cidade?: string;
  uf?: string;
  cep?: string;
  referencia?: string;
  obs?: string;
  valor?: number;
  produtos?: number | null;
  servico?: number;
  taxas?: number;
  desconto?: number;
  datahora_pedido?: string | null;
  datahora_entrega?: string | null;
  mesa?: number | string | null;
  comanda?: number | string | null;
  itens_sem_codigo?: boolean;
  sem_venda_erp?: boolean;
  mesa_ativa?: boolean;
}

export type DisplayState = "pending" | "accepted" | "preparing" | "delivering" | "ready" | "completed" | "cancelled" | "cancelled_erp";

export interface StandByLine {
  name: string;
  quantity: number;
  unitPrice: number;
  totalPrice: number;
}

export interface OrderView {
  id: string;
  orderNumber: string;
  timestamp: Date;
  tableLabel?: string;
  mesaGroup?: string;
  mesaAtiva: boolean;
  deliveryType: string;
  status: DisplayState;
  platform: string;
  platformRaw: string;
  customer: {
    name: string;
    phone: string;
    address: {
      street: string;
      number: string;
      complement?: string;
      neighborhood: string;
      city: string;
      zipCode: string;
      reference?: string;
    };
  };
  payment: { subTotal: number; deliveryFee: number; fee: number; discount: number; total: number };
  items: StandByLine[];
  obs: string;
  missingCodes: boolean;
  noErp: boolean;
  importFailure?: { message: string; attempts: number };
  scheduledFor?: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const present = (v: unknown): boolean => v !== undefined && v !== null && !(typeof v === "string" && v.trim() === "");

const kStates: Record<string, DisplayState> = {
  X: "pending",
  P: "pending",
  A: "accepted",
  I: "accepted",
  E: "preparing",
  C: "preparing",
  T: "delivering",
  D: "delivering",
  V: "ready",
  VP: "ready",
  F: "completed",
  FF: "completed",
  R: "cancelled",
  CANSOLICITADO: "cancelled_erp",
};

export function displayState(status: string | undefined): DisplayState {
  return kStates[text(status).toUpperCase()] ?? "pending";
}

export const kStateBadge: Record<DisplayState, string> = {
  pending: "Pendente",
  accepted: "Aceito",
  preparing: "Preparando",
  delivering: "Em Entrega",
  ready: "Pronto",
  completed: "Concluído",
  cancelled: "Cancelado",
  cancelled_erp: "Cancelado no Tavelo",
};

export function deliveryLabel(o: IntegrationOrder): string {
  let type = text(o.tipo_pedido).toUpperCase();
  let totem = "";
  if (type.endsWith("-TOTEM")) {
    type = type.slice(0, -"-TOTEM".length);
    totem = " (Totem)";
  }
  const scheduled = present(o.datahora_entrega) || text(o.tipo_atendimento).toUpperCase() === "A";
  let label: string;
  if (type === "RETIRAR") label = scheduled ? "Vem Buscar Agendado" : "Vem Buscar";
  else if (type === "LOCAL") label = scheduled ? "Consumo na Loja Agendado" : "Consumo na Loja";
  else label = scheduled ? "Entrega Agendada" : "Entrega";
  return label + totem;
}

export function tableLabel(o: IntegrationOrder): string | undefined {
  const type = text(o.tipo_pedido).trim().toUpperCase();
  const att = text(o.tipo_atendimento).trim().toUpperCase();
  if (/^(MESA|COMANDA)(\W|$)/.test(type)) return type.charAt(0) + type.slice(1).toLowerCase();
  const mesa = present(o.mesa) ? text(o.mesa).trim() : null;
  const comanda = present(o.comanda) ? text(o.comanda).trim() : null;
  if (att === "CM") {
    if (mesa !== null && comanda !== null) return `Mesa ${mesa} · Comanda ${comanda}`;
    if (mesa !== null) return `Mesa ${mesa}`;
    if (comanda !== null) return `Comanda ${comanda}`;
    return "Comanda na mesa";
  }
  if (att === "M") return mesa !== null ? `Mesa ${mesa}` : "Mesa";
  if (att === "C") return comanda !== null ? `Comanda ${comanda}` : "Comanda";
  return undefined;
}

export function mesaGroup(o: IntegrationOrder, label: string | undefined): string | undefined {
  if (label === undefined) return undefined;
  if (present(o.mesa)) return `Mesa ${text(o.mesa).trim()}`;
  if (present(o.comanda)) return `Comanda ${text(o.comanda).trim()}`;
  return label;
}

function numberPart(d: string): string {
  if (d.length === 9) return `${d.slice(0, 5)}-${d.slice(5)}`;
  if (d.length === 8) return `${d.slice(0, 4)}-${d.slice(4)}`;
  return d;
}

export function formatPhone(ddd: string | undefined, fone: string | undefined): string {
  const digits = (text(ddd) + text(fone)).replace(/\D/g, "");
  if (digits === "") return "—";
  if (digits.startsWith("55") && digits.length >= 12) return `+55 (${digits.slice(2, 4)}) ${numberPart(digits.slice(4))}`;
  if (digits.length >= 10) return `(${digits.slice(0, 2)}) ${numberPart(digits.slice(2))}`;
  return digits.length === 9 ? numberPart(digits) : digits;
}

export function importFailureText(f: { message: string; attempts: number }): string {
  let s = f.message ? `Não chegou ao caixa: ${f.message}` : "Não chegou ao caixa";
  s += f.attempts === 1 ? ` (${f.attempts} tentativa).` : ` (${f.attempts} tentativas).`;
  if (f.attempts >= 3) s += " O Tavelo parou de tentar.";
  return s;
}

export function toOrderView(o: IntegrationOrder, now: () => Date = () => new Date()): OrderView {
  const short = text(o.cod_pedido_curto);
  const orderNumber = `#${short !== "" ? short : text(o.cod_pedido)}`;
  const label = tableLabel(o);
  const cidade = text(o.cidade);
  const uf = text(o.uf);
  const compl = text(o.compl).trim();
  const ref = text(o.referencia).trim();
  const valor = num(o.valor);
  const attempts = num(o.num_tentativas);
  const view: OrderView = {
    id: text(o.cod),
    orderNumber,
    timestamp: (present(o.datahora_pedido) && parseDate(text(o.datahora_pedido))) || now(),
    mesaAtiva: o.mesa_ativa === true,
    deliveryType: label ?? deliveryLabel(o),
    status: displayState(o.status),
    platform: platformName(o.plataforma),
    platformRaw: text(o.plataforma).toLowerCase(),
    customer: {
      name: present(o.cliente) ? text(o.cliente) : "Cliente",
      phone: formatPhone(o.ddd, o.fone),
      address: {
        street: text(o.endereco).trim(),
        number: text(o.num),
        neighborhood: text(o.bairro) || "—",
        city: cidade === "" ? "" : uf !== "" ? `${cidade} - ${uf}` : cidade,
        zipCode: text(o.cep).trim(),
        ...(compl ? { complement: compl } : {}),
        ...(ref ? { reference: ref } : {}),
      },
    },
    payment: {
      subTotal: typeof o.produtos === "number" ? o.produtos : valor,
      deliveryFee: num(o.servico) - num(o.taxas),
      fee: num(o.taxas),
      discount: num(o.desconto),
      total: valor - num(o.desconto),
    },
    items: [{ name: `Pedido ${orderNumber}`, quantity: 1, unitPrice: valor, totalPrice: valor }],
    obs: text(o.obs),
    missingCodes: o.itens_sem_codigo === true,
    noErp: o.sem_venda_erp === true,
  };
  if (label !== undefined) {
    view.tableLabel = label;
    view.mesaGroup = mesaGroup(o, label);
  }
  if (text(o.status).toUpperCase() === "A" && attempts > 0) {
    view.importFailure = { message: text(o.msg_etapa).trim(), attempts };
  }
  if (present(o.datahora_entrega)) view.scheduledFor = text(o.datahora_entrega);
  return view;
}

// The numeric COD behind an order's id, or null when it is not a whole number of 1 or more.
export function numericCod(id: string): number | null {
  if (!/^\d+$/.test(id)) return null;
  const n = Number(id);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

export interface ActionButton {
  label: string;
  enabled: boolean;
  archived: boolean;
}

export function actionButton(o: OrderView, running: boolean): ActionButton {
  const archived = o.status === "completed" && o.noErp;
  const valid = numericCod(o.id) !== null;
  const pick = (label: string, enabled: boolean) => ({ label, enabled: enabled && valid, archived });
  if (running) return { label: "Enviando...", enabled: false, archived };
  if (o.status === "cancelled_erp" || o.importFailure) return pick("Importar novamente", true);
  if (archived) return pick("Importar ao Tavelo", true);
  if (o.status === "pending") return pick("Aceitar pedido", true);
  if (o.status === "cancelled") return pick("Cancelado", false);
  if (o.status === "completed") return pick("Concluído", false);
  return pick("Já aceito", false);
}
