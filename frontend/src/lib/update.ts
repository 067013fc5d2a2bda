// The update watcher's rules: when the update blocks the page, when it is only pending, when to fetch next
// and the texts of the overlay, the banner and the modal.

export interface UpdateView {
  status?: string;
  available?: boolean;
  mode?: string;
  latest?: string;
  error?: string;
  download_progress?: number;
}

// A JSON answer that is not an object counts as no answer: the last view stays.
export function asUpdateView(v: unknown): UpdateView | null {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as UpdateView) : null;
}

const inFlight = (v: UpdateView | null) => v?.status === "downloading" || v?.status === "ready";

export function isBlocking(v: UpdateView | null): boolean {
  if (!v) return false;
  return inFlight(v) || (v.mode === "forced" && v.available === true && v.status !== "error");
}

export function isPending(v: UpdateView | null): boolean {
  return !!v && v.available === true && !isBlocking(v);
}

export function nextUpdateFetchDelay(v: UpdateView | null): number {
  return inFlight(v) ? 1000 : 60000;
}

// The installing flag drops whenever the status changes to anything but a download in progress.
export function keepInstalling(installing: boolean, prev: UpdateView | null, next: UpdateView | null): boolean {
  if (!installing) return false;
  return prev?.status === next?.status || inFlight(next);
}

function latestText(v: UpdateView): string {
  return typeof v.latest === "string" ? v.latest : "";
}

function progress(v: UpdateView): number {
  const p = v.download_progress;
  return typeof p === "number" && Number.isFinite(p) ? Math.min(100, Math.max(0, Math.round(p))) : 0;
}

export function overlayText(v: UpdateView): { text: string; progress: number | null } {
  if (v.status === "ready") return { text: "Download concluído. Reiniciando em instantes…", progress: null };
  return { text: `Baixando a versão ${latestText(v)}… ${progress(v)}%`, progress: progress(v) };
}

export function bannerText(v: UpdateView): { text: string; action: string } {
  if (v.status === "error") return { text: "Falha ao atualizar o Quintaro.", action: "Tentar de novo" };
  return { text: `Nova versão ${latestText(v)} disponível.`, action: "Ver" };
}

export function sideButtonTitle(v: UpdateView): string {
  const latest = latestText(v);
  return latest ? `Atualização disponível: ${latest}` : "Atualização disponível";
}

export function modalText(v: UpdateView, installing: boolean): { title: string; text: string; action: string } {
  const action = installing ? "Baixando…" : null;
  if (v.status === "error") {
    const err = typeof v.error === "string" && v.error.trim() !== "" ? v.error : "Não foi possível concluir a atualização.";
    return { title: "Falha ao atualizar", text: err, action: action ?? "Tentar novamente" };
  }
  return {
    title: "Nova versão disponível",
    text: `A versão ${latestText(v)} está pronta para instalar. O app reinicia sozinho ao final.`,
    action: action ?? "Reiniciar e Atualizar",
  };
}

// A banner dismissal holds for the `latest` it was made for.
export function bannerVisible(v: UpdateView | null, dismissedFor: string | null): boolean {
  return isPending(v) && (dismissedFor === null || dismissedFor !== latestText(v!));
}
