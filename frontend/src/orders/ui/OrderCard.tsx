import { formatBRL, formatTime } from "../../lib/format";
import { fallBackToDefaultLogo, platformLogo } from "../../lib/names";
import { importFailureText, kStateBadge, type OrderView } from "../view";

export const kMissingCodesTip = "Itens sem código de integração ou com código sem cadastro no Tavelo";

const kBadgeColour: Record<OrderView["status"], string> = {
  pending: "bg-amber-100 text-amber-800 dark:bg-amber-900/50 dark:text-amber-200",
  accepted: "bg-sky-100 text-sky-800 dark:bg-sky-900/50 dark:text-sky-200",
  preparing: "bg-indigo-100 text-indigo-800 dark:bg-indigo-900/50 dark:text-indigo-200",
  delivering: "bg-violet-100 text-violet-800 dark:bg-violet-900/50 dark:text-violet-200",
  ready: "bg-emerald-100 text-emerald-800 dark:bg-emerald-900/50 dark:text-emerald-200",
  completed: "bg-slate-200 text-slate-700 dark:bg-slate-700 dark:text-slate-200",
  cancelled: "bg-red-100 text-red-800 dark:bg-red-900/50 dark:text-red-200",
  cancelled_erp: "bg-red-100 text-red-800 dark:bg-red-900/50 dark:text-red-200",
};

export function StatusBadge({ status }: { status: OrderView["status"] }) {
  return <span className={`rounded-full px-2 py-0.5 text-xs font-semibold ${kBadgeColour[status]}`}>{kStateBadge[status]}</span>;
}

// A mark that carries its tooltip as text too, for screen readers.
export function Mark({ tip, tone, children }: { tip: string; tone: "warn" | "error"; children: string }) {
  return (
    <span title={tip} className={`inline-flex h-5 w-5 items-center justify-center rounded-full text-xs font-bold ${tone === "warn" ? "bg-amber-400 text-white" : "bg-red-500 text-white"}`}>
      <span aria-hidden="true">{children}</span>
      <span className="sr-only">{tip}</span>
    </span>
  );
}

interface CardProps {
  order: OrderView;
  selected: boolean;
  onSelect: () => void;
  onMenu: (x: number, y: number) => void;
}

export function OrderCard({ order: o, selected, onSelect, onMenu }: CardProps) {
  return (
    <li>
      <button type="button" onClick={onSelect} aria-pressed={selected}
        aria-label={`${o.orderNumber}, ${o.customer.name}, ${kStateBadge[o.status]}`}
        onContextMenu={(e) => {
          e.preventDefault();
          onMenu(e.clientX, e.clientY);
        }}
        onKeyDown={(e) => {
          if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
            e.preventDefault();
            const r = e.currentTarget.getBoundingClientRect();
            onMenu(r.left + 24, r.top + r.height / 2);
          }
        }}
        className={`w-full rounded-xl border px-3 py-2 text-left transition-colors ${selected ? "border-orange-400 bg-orange-50 dark:border-orange-500 dark:bg-orange-950/40" : "border-slate-200 bg-white hover:bg-slate-50 dark:border-slate-700 dark:bg-slate-900 dark:hover:bg-slate-800"}`}>
        <div className="flex items-center gap-2">
          <span className="font-mono text-sm font-semibold">{o.orderNumber}</span>
          {o.missingCodes ? <Mark tip={kMissingCodesTip} tone="warn">!</Mark> : null}
          {o.importFailure ? <Mark tip={importFailureText(o.importFailure)} tone="error">×</Mark> : null}
          <span className="flex-1" />
          <StatusBadge status={o.status} />
        </div>
        <div className="mt-1 flex items-center gap-2">
          <img src={platformLogo(o.platformRaw)} alt={o.platform} width={20} height={20} className="rounded"
            onError={(e) => fallBackToDefaultLogo(e.currentTarget)} />
          <span className="flex-1 truncate text-sm">{o.customer.name}</span>
          <span className="text-xs text-slate-500">{formatTime(o.timestamp)}</span>
        </div>
        <div className="mt-1 flex items-center justify-between text-xs text-slate-500 dark:text-slate-400">
          <span>{o.deliveryType}</span>
          <span className="font-semibold text-slate-800 dark:text-slate-100">{formatBRL(o.payment.total)}</span>
        </div>
      </button>
    </li>
  );
}
