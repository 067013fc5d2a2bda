// Money in Brazilian reais and dates in the pt-BR locale, one formatter each for the whole interface.

const brl = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });
const dateTime = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });
const dateOnly = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short" });
const hourMinute = new Intl.DateTimeFormat("pt-BR", { hour: "2-digit", minute: "2-digit" });

export function formatBRL(value: number | null | undefined): string {
  const v = typeof value === "number" && Number.isFinite(value) ? value : 0;
  // Intl puts a no-break space after "R$"; a plain one reads and searches the same everywhere.
  return brl.format(v).replace(/\u00a0/g, " ");
}

// Parses what the API sends (RFC 3339, or "YYYY-MM-DD HH:MM:SS" in local time); null when unusable.
export function parseDate(text: string | null | undefined): Date | null {
  if (!text) return null;
  const t = text.trim();
  const local = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(t);
  const d = local
    ? new Date(+local[1], +local[2] - 1, +local[3], +local[4], +local[5], +(local[6] ?? 0))
    : new Date(t);
  return Number.isNaN(d.getTime()) ? null : d;
}

function withDate(text: string | Date | null | undefined, f: Intl.DateTimeFormat): string {
  const d = text instanceof Date ? text : parseDate(text);
  return d ? f.format(d).replace(/\u00a0/g, " ") : "";
}

export const formatDateTime = (t: string | Date | null | undefined) => withDate(t, dateTime);
export const formatDate = (t: string | Date | null | undefined) => withDate(t, dateOnly);
export const formatTime = (t: string | Date | null | undefined) => withDate(t, hourMinute);
