// Requests of the platforms screen.
import { useQueryClient } from "@tanstack/react-query";
import { ApiError, apiFetch, apiJSON, jsonBody, seg } from "../lib/api";
import { useReadyQuery } from "../components/ShellContext";
import { readAccounts, readCatalogue, readPanelView, readUserCode, type PlatformAccount } from "./panels";

export const platformKeys = {
  all: ["platforms"] as const,
  catalogue: ["platforms", "catalogue"] as const,
  view: (code: string) => ["platforms", "view", code] as const,
  accounts: (code: string) => ["platforms", "accounts", code] as const,
};

const kAccountsRefetchMs = 15_000;

// These two messages name the status, whatever the answer's body says.
async function getWithStatus(path: string, prefix: string): Promise<unknown> {
  try {
    return await apiJSON<unknown>(path);
  } catch (err) {
    if (err instanceof ApiError) throw new ApiError(err.status, `${prefix}: HTTP ${err.status}`);
    throw err;
  }
}

const getCatalogue = async () => readCatalogue(await getWithStatus("/v1/settings/platforms", "Falha ao carregar plataformas"));

export const useCatalogue = () => useReadyQuery({ queryKey: platformKeys.catalogue, queryFn: getCatalogue, staleTime: 0 });

export function usePanelView(code: string) {
  return useReadyQuery({
    queryKey: platformKeys.view(code),
    queryFn: async () => readPanelView(await getWithStatus(`/v1/settings/platforms/${seg(code)}`, `Falha ao carregar configurações (${code})`)),
    staleTime: 0,
  });
}

export const fetchAccounts = async (code: string) =>
  readAccounts(await apiJSON<unknown>(`/v1/settings/platforms/${seg(code)}/accounts`, {}, "Falha ao listar lojas"));

// The stores, reloaded silently every 15 s while `quiet` (no form open, no switch or removal running).
export function useAccounts(code: string, quiet: boolean) {
  return useReadyQuery({
    queryKey: platformKeys.accounts(code),
    queryFn: () => fetchAccounts(code),
    staleTime: 0,
    refetchInterval: quiet ? kAccountsRefetchMs : false,
  });
}

const accountPath = (code: string, id: string) => `/v1/settings/platforms/${seg(code)}/accounts/${seg(id)}`;

export async function saveAccount(code: string, id: string, body: Record<string, unknown>): Promise<void> {
  await apiFetch(accountPath(code, id), jsonBody("PUT", body), "Falha ao salvar loja");
}

export async function removeAccount(code: string, id: string): Promise<void> {
  await apiFetch(accountPath(code, id), { method: "DELETE" }, "Falha ao remover loja");
}

export async function requestUserCode(idConta: string) {
  const v = await apiJSON<unknown>("/v1/ifood/auth/user-code", jsonBody("POST", { client_id: "", id_conta: idConta }),
    "Falha ao solicitar user code iFood");
  return readUserCode(v);
}

export async function completeLink(idConta: string, code: string): Promise<void> {
  await apiFetch("/v1/ifood/auth/link", jsonBody("POST", { id_conta: idConta, authorization_code: code }), "Falha ao concluir o vínculo");
}

// After a change the stores and the catalogue (whose active marks follow) load again.
export function useReloadAfterChange(code: string) {
  const qc = useQueryClient();
  return () => {
    void qc.invalidateQueries({ queryKey: platformKeys.accounts(code) });
    void qc.invalidateQueries({ queryKey: platformKeys.catalogue });
  };
}

export type { PlatformAccount };
