// The local API client. The page is served by the backend itself, so paths are relative to its origin.
// The key is neither in the bundle nor in the served page: see apiKey.ts for how the page gets it.

import { apiKey } from "./apiKey";
import { noteKeyRefused } from "./keyRefusal";

export { apiKey };

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

// A call with the key (the caller's other headers kept); a 401 marks the key as refused.
export async function keyedFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set("X-API-Key", apiKey());
  const res = await fetch(path, { ...init, headers });
  if (res.status === 401) noteKeyRefused();
  return res;
}

export async function apiFetch(path: string, init: RequestInit = {}, prefix?: string): Promise<Response> {
  const res = await keyedFetch(path, init);
  if (res.ok) return res;
  let message = "";
  try {
    const body = await res.clone().json();
    if (body && typeof body.error === "string") message = body.error;
  } catch {
    // not JSON: fall through to the status text
  }
  if (!message) message = prefix ? `${prefix}: HTTP ${res.status}` : `HTTP ${res.status}`;
  throw new ApiError(res.status, message);
}

// GET without the key; null when there is no usable answer.
export async function fetchOpenJSON<T>(path: string): Promise<T | null> {
  try {
    const res = await fetch(path, { cache: "no-store" });
    if (!res.ok) return null;
    return (await res.json()) as T;
  } catch {
    return null;
  }
}

export async function apiJSON<T>(path: string, init: RequestInit = {}, prefix?: string): Promise<T> {
  const res = await apiFetch(path, init, prefix);
  return (await res.json()) as T;
}

export function jsonBody(method: string, body: unknown): RequestInit {
  return { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

// Path segments taken from data (platform code, account id) go through here.
export const seg = (s: string) => encodeURIComponent(s);
