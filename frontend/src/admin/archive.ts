// The administrative screen's rules without React: the archive request and its paging, the archive
// platforms, the step labels and the texts of a replay or import result.
import { platformName } from "../lib/names";

export const kPageSize = 25;
export const kSearchDelayMs = 400;
export const kDefaultFromTime = "00:00";
export const kDefaultToTime = "23:59";

export interface ArchiveFilters {
  plataforma: string; // "" for every platform
  search: string; // the search text in use (after the pause)
  fromDay: string; // "YYYY-MM-DD" or ""
  fromTime: string;
  toDay: string;
  toTime: string;
}

export const kNoFilters: ArchiveFilters = {
  plataforma: "", search: "", fromDay: "", fromTime: kDefaultFromTime, toDay: "", toTime: kDefaultToTime,
};

export function archivePath(f: ArchiveFilters, offset: number): string {
  const q = new URLSearchParams();
  if (f.plataforma) q.set("plataforma", f.plataforma);
  const search = f.search.trim();
  if (search) q.set("search", search);
  if (f.fromDay) q.set("from", `${f.fromDay}T${f.fromTime || kDefaultFromTime}`);
  if (f.toDay) q.set("to", `${f.toDay}T${f.toTime || kDefaultToTime}:59`);
  q.set("limit", String(kPageSize));
  q.set("offset", String(offset));
  return `/v1/admin/json-archive?${q.toString()}`;
}

export const previousOffset = (offset: number) => Math.max(0, offset - kPageSize);
export const previousDisabled = (offset: number, loading: boolean) => loading || offset <= 0;
export const nextDisabled = (offset: number, total: number, loading: boolean) => loading || offset + kPageSize >= total;

export const showingText = (rows: number, total: number) => `Mostrando ${rows} de ${total} registros`;

// The archive platforms of the filter and of the import dialog, in this order (MeuPedido keeps no archive).
export const kArchivePlatforms = [
  "IF", "TD", "MCAI", "99", "BD", "CCM", "QD", "MC", "AA", "DD", "DM", "AD", "P10", "AF", "DI", "KT", "CW", "ZS",
] as const;

export interface PlatformOption {
  code: string;
  label: string;
}

export const archivePlatformOptions = (): PlatformOption[] =>
  kArchivePlatforms.map((code) => ({ code, label: `${platformName(code)} (${code})` }));

// The filter menu lists them by display name.
export const filterPlatformOptions = (): PlatformOption[] =>
  archivePlatformOptions().sort((a, b) => platformName(a.code).localeCompare(platformName(b.code), "pt-BR"));

export interface ArchiveRow {
  cod: number;
  plataforma: string;
  cod_pedido: string;
  data_hora: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function readRow(v: unknown): ArchiveRow | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.cod !== "number") return null;
  return { cod: o.cod, plataforma: text(o.plataforma), cod_pedido: text(o.cod_pedido), data_hora: text(o.data_hora) };
}

export interface ArchivePage {
  rows: ArchiveRow[];
  total: number;
}

export function readArchivePage(v: unknown): ArchivePage {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  const rows = Array.isArray(o.rows) ? o.rows.map(readRow).filter((r): r is ArchiveRow => r !== null) : [];
  return { rows, total: typeof o.total === "number" ? o.total : rows.length };
}

const kDate = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short" });
const kTime = new Intl.DateTimeFormat("pt-BR", { hour: "2-digit", minute: "2-digit", second: "2-digit" });

// A short date and a time with seconds; the text itself when it is not a date.
export function archiveDate(s: string): string {
  const d = new Date(s);
  if (!s || Number.isNaN(d.getTime())) return s;
  return `${kDate.format(d)} ${kTime.format(d)}`;
}

// The document as shown and copied: two-space JSON. A document the backend could only send as a text
// (stored bytes that are not JSON) is shown as that text.
export function documentText(json: unknown): string {
  if (typeof json === "string") return json;
  return JSON.stringify(json, null, 2) ?? "";
}

export function isJSONText(s: string): boolean {
  try {
    JSON.parse(s);
    return true;
  } catch {
    return false;
  }
}

const kStepLabels: Record<string, string> = {
  check_existing: "Verificação de duplicidade",
  guard: "Proteção contra duplicidade",
  placeholder: "Registro inicial do pedido",
  parse: "Leitura do JSON",
  apply: "Gravação do pedido",
};

export const stepLabel = (action: string) => kStepLabels[action] ?? action;

export interface ReplayStep {
  action: string;
  status: string;
  message: string;
  duration_ms: number;
}

export interface ReplayResult {
  success: boolean;
  error: string;
  steps: ReplayStep[];
}

export interface ReplayReply {
  plataforma: string;
  cod_pedido: string;
  result: ReplayResult;
}

export function readReplayReply(v: unknown): ReplayReply {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  const r = o.result && typeof o.result === "object" ? (o.result as Record<string, unknown>) : {};
  const steps = Array.isArray(r.steps)
    ? r.steps.filter((s) => s && typeof s === "object").map((s) => ({
      action: text(s.action), status: text(s.status), message: text(s.message),
      duration_ms: typeof s.duration_ms === "number" ? s.duration_ms : 0,
    }))
    : [];
  return {
    plataforma: text(o.plataforma),
    cod_pedido: text(o.cod_pedido),
    result: { success: r.success === true, error: text(r.error), steps },
  };
}

export function resultBanner(r: ReplayResult): string {
  if (r.success) return "Importação concluída com sucesso";
  return r.error || "Importação falhou";
}

export interface StepLine {
  ok: boolean;
  label: string;
  duration: string; // "" when not above 0
  message: string; // only for a step that is not ok
}

export const stepLines = (r: ReplayResult): StepLine[] =>
  r.steps.map((s) => ({
    ok: s.status === "ok",
    label: stepLabel(s.action),
    duration: s.duration_ms > 0 ? `${s.duration_ms}ms` : "",
    message: s.status === "ok" ? "" : s.message,
  }));
