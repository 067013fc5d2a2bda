import { useLayoutEffect, useRef } from "react";
import { formatBRL, formatDateTime } from "../../lib/format";
import { useImportOrder, useOrderDetail, withValidCod, type FeeRow, type PaymentRow } from "../data";
import type { LineNode } from "../tree";
import { actionButton, importFailureText, numericCod, type OrderView } from "../view";
import { StatusBadge } from "./OrderCard";

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-700 dark:bg-slate-900" aria-label={title}>
      <h3 className="mb-2 font-display text-sm font-semibold uppercase tracking-wide text-slate-500">{title}</h3>
      {children}
    </section>
  );
}

function Line({ node, depth, root }: { node: LineNode; depth: number; root: boolean }) {
  const codeText = node.code !== undefined
    ? `Cód. ${node.code}${node.taveloName ? ` · ${node.taveloName}` : " · não encontrado no cadastro do Tavelo"}`
    : node.codeMissing ? "Sem código de integração" : null;
  return (
    <li>
      <div className="flex items-start gap-2 py-1" style={{ paddingLeft: depth * 20 }}>
        {depth > 0 ? <span aria-hidden="true" className="text-slate-400">↳</span> : null}
        <span className="font-mono text-sm">{node.quantity}x</span>
        <div className="min-w-0 flex-1">
          <div className="text-sm">{node.name}</div>
          {codeText ? <div className={`text-xs ${node.code === undefined || !node.taveloName ? "text-amber-700 dark:text-amber-400" : "text-slate-500"}`}>{codeText}</div> : null}
          {node.observation ? <div className="text-xs italic text-slate-500">{node.observation}</div> : null}
        </div>
        <div className="text-right text-sm">
          {node.lineKind === "D" ? (
            <span title="Valor incluso no complemento" className="text-xs text-slate-400">
              incluso<span className="sr-only"> Valor incluso no complemento</span>
            </span>
          ) : (
            <>
              <div>{formatBRL(node.totalPrice)}</div>
              {root && node.children.length === 0 && node.quantity > 1 ? (
                <div className="text-xs text-slate-500">{formatBRL(node.unitPrice)} / un.</div>
              ) : null}
            </>
          )}
        </div>
      </div>
      {node.children.length > 0 ? (
        <ul>
          {node.children.map((c) => <Line key={c.id} node={c} depth={depth + 1} root={false} />)}
        </ul>
      ) : null}
    </li>
  );
}

function Row({ label, value, strong = false }: { label: string; value: string; strong?: boolean }) {
  return (
    <div className={`flex justify-between py-0.5 text-sm ${strong ? "font-semibold" : ""}`}>
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

function Financial({ o, fees }: { o: OrderView; fees: FeeRow[] }) {
  const p = o.payment;
  return (
    <Section title="Resumo financeiro">
      <Row label="Subtotal" value={formatBRL(p.subTotal)} />
      {fees.length > 0 ? (
        fees.map((f, i) => <Row key={i} label={f.nome ?? ""} value={`+ ${formatBRL(f.valor)}`} />)
      ) : (
        <>
          <Row label="Taxa de entrega" value={`+ ${formatBRL(p.deliveryFee)}`} />
          {p.fee > 0 ? <Row label="Taxa de serviço" value={`+ ${formatBRL(p.fee)}`} /> : null}
        </>
      )}
      <Row label="Descontos" value={`- ${formatBRL(p.discount)}`} />
      <Row label="Total" value={formatBRL(p.total)} strong />
    </Section>
  );
}

function Payments({ rows }: { rows: PaymentRow[] }) {
  const total = rows.reduce((s, r) => s + (typeof r.valor === "number" ? r.valor : 0), 0);
  const change = rows.reduce((s, r) => s + (typeof r.troco === "number" && r.troco > 0 ? r.troco : 0), 0);
  return (
    <Section title="Pagamento">
      {rows.length === 0 ? <p className="text-sm text-slate-500">Sem dados de pagamento</p> : null}
      {rows.map((r, i) => (
        <div key={i} className="flex items-center justify-between py-0.5 text-sm">
          <span>
            {r.nome ?? ""}
            {r.bandeira ? ` (${r.bandeira})` : ""}
            {r.prepago === "S" ? <span className="ml-2 rounded bg-emerald-100 px-1.5 text-xs font-semibold text-emerald-800 dark:bg-emerald-900/50 dark:text-emerald-200">ONLINE</span> : null}
          </span>
          <span>{formatBRL(r.valor)}</span>
        </div>
      ))}
      {rows.length > 1 ? <Row label="Total" value={formatBRL(total)} strong /> : null}
      {change > 0 ? <Row label="Troco" value={formatBRL(change)} /> : null}
    </Section>
  );
}

export function OrderDetailPane({ order: o }: { order: OrderView | null }) {
  const detail = useOrderDetail(o?.id ?? null);
  const importer = useImportOrder();
  // Another order opens at its top (customer, status, failure), not where the previous one was left;
  // fresh data of the same order keeps the place.
  const scroller = useRef<HTMLElement>(null);
  const id = o?.id ?? null;
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [id]);
  if (!o) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center text-slate-500">
        <p className="font-display text-lg font-semibold">Selecione um pedido na lista</p>
        <p className="max-w-sm text-sm">Se a lista à esquerda estiver vazia, troque o filtro de status ou aguarde a chegada de novos pedidos.</p>
      </div>
    );
  }
  const running = importer.isPending && importer.variables?.id === o.id;
  const action = actionButton(o, running);
  const a = o.customer.address;
  const failed = detail.isError || numericCod(o.id) === null;
  const data = failed ? null : detail.data;

  return (
    <div className="flex h-full flex-col">
      <section ref={scroller} aria-label="Detalhe do pedido" className="min-h-0 flex-1 space-y-3 overflow-auto p-4">
        <header className="rounded-xl border border-slate-200 bg-white p-4 dark:border-slate-700 dark:bg-slate-900">
          <div className="flex flex-wrap items-center gap-2">
            <h2 className="font-display text-xl font-semibold">{o.customer.name}</h2>
            <StatusBadge status={o.status} />
            <span className="flex-1" />
            <span className="font-mono text-sm">{o.orderNumber}</span>
          </div>
          <div className="mt-1 text-sm text-slate-500">
            {o.platform} · {formatDateTime(o.timestamp)}
            {o.scheduledFor ? ` · Agendado para ${formatDateTime(o.scheduledFor)}` : ""}
          </div>
        </header>
        {o.missingCodes ? (
          <p role="note" className="rounded-lg bg-amber-50 p-3 text-sm text-amber-800 dark:bg-amber-950/50 dark:text-amber-200">
            Este pedido tem itens sem código de integração ou com código sem cadastro no Tavelo. Confira o código dos itens na plataforma.
          </p>
        ) : null}
        {o.importFailure ? (
          <p role="note" className="rounded-lg bg-red-50 p-3 text-sm text-red-800 dark:bg-red-950/50 dark:text-red-200">{importFailureText(o.importFailure)}</p>
        ) : null}
        <Section title="Itens do Pedido">
          {detail.isLoading && !failed ? <p className="text-sm text-slate-500">Carregando itens do pedido…</p> : null}
          {failed ? (
            <ul>
              {o.items.map((it, i) => (
                <li key={i} className="flex justify-between py-1 text-sm">
                  <span><span className="font-mono">{it.quantity}x</span> {it.name}</span>
                  <span>{formatBRL(it.totalPrice)}</span>
                </li>
              ))}
            </ul>
          ) : null}
          {data && data.lines.length === 0 ? <p className="text-sm text-slate-500">Nenhum item encontrado para este pedido.</p> : null}
          {data && data.lines.length > 0 ? <ul>{data.lines.map((n) => <Line key={n.id} node={n} depth={0} root />)}</ul> : null}
        </Section>
        <Section title="Perfil do cliente">
          <div className="text-sm">
            <div className="text-xs font-semibold text-slate-500">Contato</div>
            <div>{o.customer.phone}</div>
            <div className="mt-2 text-xs font-semibold text-slate-500">Endereço</div>
            {a.street ? (
              <div>
                <div>{a.street}, {a.number}{a.complement ? ` - ${a.complement}` : ""}</div>
                <div>{a.neighborhood}</div>
                {a.city ? <div>{a.city}</div> : null}
                {a.zipCode ? <div>CEP {a.zipCode}</div> : null}
                {a.reference ? <div>Referência: {a.reference}</div> : null}
              </div>
            ) : (
              <div>{o.deliveryType} (sem entrega)</div>
            )}
          </div>
        </Section>
        {o.obs ? (
          <Section title="Observação">
            <p className="whitespace-pre-wrap text-sm">{o.obs}</p>
          </Section>
        ) : null}
        <Financial o={o} fees={data?.fees ?? []} />
        <Payments rows={data?.payments ?? []} />
      </section>
      <footer className="flex items-center gap-4 border-t border-slate-200 bg-white p-4 dark:border-slate-700 dark:bg-slate-900">
        <span className="text-sm text-slate-500">Total</span>
        <span className="flex-1 font-display text-xl font-semibold">{formatBRL(o.payment.total)}</span>
        <button type="button" disabled={!action.enabled}
          onClick={() => withValidCod(o, () => importer.mutate(o))}
          className="rounded-lg bg-orange-500 px-5 py-2 font-semibold text-white hover:bg-orange-600 disabled:cursor-not-allowed disabled:bg-slate-300 disabled:text-slate-600 dark:disabled:bg-slate-700 dark:disabled:text-slate-300">
          {action.label}
        </button>
      </footer>
    </div>
  );
}
