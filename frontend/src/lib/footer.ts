// The footer's rules: the database state and one dot per platform with its tooltip.
import { platformName } from "./names";
import type { HealthAnswer } from "./monitor";

export interface PlatformHealth {
  platform?: string;
  state?: string;
  last_seen?: string;
  last_error?: string;
}

export interface CatalogueEntry {
  code?: string;
  display_name?: string;
  settings_available?: boolean;
  active?: boolean;
}

export type DotState = "waiting" | "ok" | "warning" | "error";

export interface FooterDot {
  code: string;
  name: string;
  state: DotState;
  tooltip: string;
}

export function databaseText(h: HealthAnswer | null): string {
  const state = h === null ? "..." : h.mysql_connected === true ? "Conectado" : "Sem conexão";
  return h?.mysql_host ? `Banco ${state} ${h.mysql_host}` : `Banco ${state}`;
}

// Anything but a list of objects counts as an empty list.
export function asHealthList(v: unknown): PlatformHealth[] {
  return Array.isArray(v) ? v.filter((e): e is PlatformHealth => !!e && typeof e === "object") : [];
}

// The active codes of a catalogue answer, in catalogue order; null when the answer is not a catalogue.
export function activeCodes(v: unknown): string[] | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const list = (v as { platforms?: unknown }).platforms;
  if (!Array.isArray(list)) return [];
  return list
    .filter((e): e is CatalogueEntry => !!e && typeof e === "object" && (e as CatalogueEntry).active === true)
    .map((e) => String(e.code ?? ""))
    .filter((c) => c.trim() !== "");
}

const norm = (code: string | undefined) => (code ?? "").trim().toUpperCase();

function dot(code: string, h: PlatformHealth | undefined): FooterDot {
  const name = platformName(code);
  const seen = h?.last_seen || "nenhum";
  const state = h?.state;
  if (!h || state === "waiting") return { code, name, state: "waiting", tooltip: "Aguardando primeiro polling" };
  if (state === "ok") return { code, name, state: "ok", tooltip: `Último polling: ${h.last_seen ?? ""}` };
  if (state === "degraded") {
    const err = h.last_error || "sem detalhe";
    return { code, name, state: "warning", tooltip: `Instável, alguma loja em erro. ${err}. Último polling com sucesso: ${seen}` };
  }
  const err = h.last_error || "falha no polling";
  return { code, name, state: "error", tooltip: `Erro: ${err}. Último polling com sucesso: ${seen}` };
}

// Active catalogue codes first, in catalogue order, then every other platform of the health list; each once.
export function footerDots(active: string[], health: PlatformHealth[]): FooterDot[] {
  const byCode = new Map<string, PlatformHealth>();
  for (const h of health) {
    const c = norm(h.platform);
    if (c !== "" && !byCode.has(c)) byCode.set(c, h);
  }
  const out: FooterDot[] = [];
  const seen = new Set<string>();
  for (const code of [...active.map(norm), ...byCode.keys()]) {
    if (code === "" || seen.has(code)) continue;
    seen.add(code);
    out.push(dot(code, byCode.get(code)));
  }
  return out;
}
