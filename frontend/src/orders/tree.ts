// The line tree of an order's detail, built from /v1/orders/{cod}/lines.

export interface OrderLineRow {
  cod?: number;
  nome?: string;
  valor?: number;
  quant?: number;
  tipo?: string;
  obs?: string;
  cod_pai?: number | null;
  cod_cardapio?: number | string | null;
  nome_tavelo?: string;
}

export interface LineNode {
  id: string;
  name: string;
  quantity: number;
  unitPrice: number;
  totalPrice: number;
  observation?: string;
  code?: string;
  taveloName?: string;
  codeMissing: boolean;
  lineKind?: string;
  children: LineNode[];
}

const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const hasCode = (v: unknown) => v !== undefined && v !== null && str(v).trim() !== "";

function node(l: OrderLineRow): LineNode {
  const quantity = num(l.quant) > 0 ? num(l.quant) : 1;
  const valor = num(l.valor);
  const kind = str(l.tipo).toUpperCase();
  const parent = num(l.cod_pai);
  const n: LineNode = {
    id: `det-${str(l.cod)}`,
    name: str(l.nome).trim() || "Item",
    quantity,
    unitPrice: valor / quantity,
    totalPrice: valor,
    codeMissing: !hasCode(l.cod_cardapio) && !(kind === "X" && parent <= 0),
    children: [],
  };
  const obs = str(l.obs).trim();
  if (obs) n.observation = obs;
  if (hasCode(l.cod_cardapio)) n.code = str(l.cod_cardapio).trim();
  const tavelo = str(l.nome_tavelo).trim();
  if (tavelo) n.taveloName = tavelo;
  if (kind) n.lineKind = kind;
  return n;
}

export function buildLineTree(lines: OrderLineRow[] | null | undefined): LineNode[] {
  const rows = Array.isArray(lines) ? lines.filter((l) => l && typeof l === "object") : [];
  const nodes = rows.map(node);
  const byCod = new Map<number, LineNode>();
  rows.forEach((l, i) => {
    if (typeof l.cod === "number" && !byCod.has(l.cod)) byCod.set(l.cod, nodes[i]);
  });
  const roots: LineNode[] = [];
  rows.forEach((l, i) => {
    const parent = num(l.cod_pai) > 0 ? byCod.get(num(l.cod_pai)) : undefined;
    if (parent && parent !== nodes[i]) parent.children.push(nodes[i]);
    else roots.push(nodes[i]);
  });
  return roots;
}
