// Requests of the administrative screen, each failing with its own message form.
import { apiFetch, jsonBody, keyedFetch } from "../lib/api";
import { archivePath, readArchivePage, readReplayReply, type ArchiveFilters, type ArchivePage, type ReplayReply } from "./archive";

async function call(path: string, init: RequestInit, label: string, withBody: boolean): Promise<unknown> {
  const res = await keyedFetch(path, init);
  if (!res.ok) {
    const body = withBody ? await res.text().catch(() => "") : "";
    throw new Error(withBody ? `${label}: ${res.status} ${body}`.trimEnd() : `${label}: ${res.status}`);
  }
  return res.json();
}

export const fetchArchive = async (f: ArchiveFilters, offset: number): Promise<ArchivePage> =>
  readArchivePage(await call(archivePath(f, offset), {}, "json-archive list", false));

export interface ArchiveDetail {
  json: unknown;
}

export async function fetchArchiveRow(cod: number): Promise<ArchiveDetail> {
  const v = await call(`/v1/admin/json-archive/${cod}`, {}, "json-archive detail", true);
  return { json: v && typeof v === "object" ? (v as { json?: unknown }).json : undefined };
}

export const replayRow = async (cod: number): Promise<ReplayReply> =>
  readReplayReply(await call(`/v1/admin/json-archive/${cod}/replay`, { method: "POST" }, "json-archive replay", true));

export const importDocument = async (plataforma: string, json: string): Promise<ReplayReply> =>
  readReplayReply(await call("/v1/admin/json-archive/import", jsonBody("POST", { plataforma, json }), "json import", true));

// The answer's `detail` ("" when it has none).
export async function clearPlatforms(): Promise<string> {
  const res = await apiFetch("/v1/admin/clear-platforms", { method: "DELETE" }, "Falha ao limpar plataformas");
  const v = (await res.json().catch(() => null)) as { detail?: unknown } | null;
  return typeof v?.detail === "string" ? v.detail : "";
}
