// The update watcher: polls the update status, blocks the page during a download, and offers the banner,
// the side-bar button and the modal while an update is pending.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { apiFetch, apiJSON, ApiError } from "../lib/api";
import {
  asUpdateView,
  bannerText,
  bannerVisible,
  isBlocking,
  isPending,
  keepInstalling,
  modalText,
  nextUpdateFetchDelay,
  overlayText,
  type UpdateView,
} from "../lib/update";
import { CloseIcon } from "./icons";
import { Modal } from "./Modal";

interface UpdateValue {
  view: UpdateView | null;
  installing: boolean;
  blocking: boolean;
  pending: boolean;
  fetchNow: () => void;
  install: () => void;
  modalOpen: boolean;
  openModal: () => void;
  closeModal: () => void;
  bannerShown: boolean;
  dismissBanner: () => void;
}

const UpdateContext = createContext<UpdateValue | null>(null);

export function useUpdate(): UpdateValue {
  const v = useContext(UpdateContext);
  if (!v) throw new Error("useUpdate outside UpdateProvider");
  return v;
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [view, setView] = useState<UpdateView | null>(null);
  const [installing, setInstalling] = useState(false);
  const [modalOpen, setModalOpen] = useState(false);
  const [dismissedFor, setDismissedFor] = useState<string | null>(null);
  const viewRef = useRef<UpdateView | null>(null);
  const installingRef = useRef(false);
  const loop = useRef<{ running: boolean; again: boolean; timer?: number; stopped: boolean }>({ running: false, again: false, stopped: false });

  const setInstallingBoth = (v: boolean) => {
    installingRef.current = v;
    setInstalling(v);
  };

  const fetchOnce = useCallback(async () => {
    try {
      const next = asUpdateView(await apiJSON<unknown>("/v1/update/status"));
      if (next) {
        if (!keepInstalling(installingRef.current, viewRef.current, next)) setInstallingBoth(false);
        viewRef.current = next;
        setView(next);
      }
    } catch {
      // a failed fetch keeps the last view
    }
  }, []);

  // One fetch at a time; the next is scheduled when the previous ended.
  const run = useCallback(async () => {
    const l = loop.current;
    if (l.stopped) return;
    if (l.running) {
      l.again = true;
      return;
    }
    window.clearTimeout(l.timer);
    l.running = true;
    try {
      do {
        l.again = false;
        await fetchOnce();
      } while (l.again && !l.stopped);
    } finally {
      l.running = false;
    }
    if (!l.stopped) l.timer = window.setTimeout(run, nextUpdateFetchDelay(viewRef.current));
  }, [fetchOnce]);

  useEffect(() => {
    const l = loop.current;
    l.stopped = false;
    void run();
    return () => {
      l.stopped = true;
      window.clearTimeout(l.timer);
    };
  }, [run]);

  const fetchNow = useCallback(() => void run(), [run]);

  const install = useCallback(async () => {
    setInstallingBoth(true);
    try {
      await apiFetch("/v1/update/install", { method: "POST" }, "Falha ao iniciar a atualização");
    } catch (err) {
      setInstallingBoth(false);
      toast.error("Falha ao iniciar a atualização", { description: err instanceof ApiError ? err.message : String(err) });
      return;
    }
    void run();
  }, [run]);

  const value: UpdateValue = {
    view,
    installing,
    blocking: isBlocking(view),
    pending: isPending(view),
    fetchNow,
    install: () => void install(),
    modalOpen,
    openModal: () => setModalOpen(true),
    closeModal: () => setModalOpen(false),
    bannerShown: bannerVisible(view, dismissedFor),
    dismissBanner: () => setDismissedFor(typeof view?.latest === "string" ? view.latest : ""),
  };
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function UpdateOverlay() {
  const { view, blocking } = useUpdate();
  if (!blocking || !view) return null;
  const { text, progress } = overlayText(view);
  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-slate-900/80 backdrop-blur-sm" role="dialog"
      aria-modal="true" aria-labelledby="update-overlay-title">
      <div className="w-full max-w-md rounded-2xl bg-white p-8 text-center shadow-2xl dark:bg-slate-800 dark:text-slate-100">
        <h1 id="update-overlay-title" className="mb-3 font-display text-2xl font-semibold">Atualizando o Quintaro</h1>
        <p className="text-slate-600 dark:text-slate-300">{text}</p>
        {progress !== null ? (
          <div className="mt-4 h-2 w-full overflow-hidden rounded-full bg-slate-200 dark:bg-slate-700" role="progressbar"
            aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress} aria-label="Progresso do download">
            <div className="h-full bg-orange-500 transition-all" style={{ width: `${progress}%` }} />
          </div>
        ) : null}
      </div>
    </div>
  );
}

export function UpdateBanner() {
  const { view, bannerShown, openModal, dismissBanner } = useUpdate();
  if (!bannerShown || !view) return null;
  const { text, action } = bannerText(view);
  const error = view.status === "error";
  return (
    <div role="status" className={`flex items-center gap-3 px-4 py-2 text-sm ${error ? "bg-red-50 text-red-800 dark:bg-red-950 dark:text-red-200" : "bg-orange-50 text-orange-900 dark:bg-orange-950 dark:text-orange-100"}`}>
      <span className="flex-1">{text}</span>
      <button type="button" className="rounded-md px-3 py-1 font-semibold underline-offset-2 hover:underline" onClick={openModal}>
        {action}
      </button>
      <button type="button" aria-label="Dispensar aviso" title="Dispensar aviso" className="rounded-md p-1 hover:bg-black/5" onClick={dismissBanner}>
        <CloseIcon width={16} height={16} />
      </button>
    </div>
  );
}

export function UpdateModal() {
  const { view, modalOpen, closeModal, installing, install } = useUpdate();
  if (!modalOpen || !view) return null;
  const { title, text, action } = modalText(view, installing);
  return (
    <Modal title={title} onEscape={closeModal} onBackdrop={closeModal}>
      <button type="button" aria-label="Fechar" title="Fechar" className="absolute right-4 top-4 rounded-md p-1 hover:bg-slate-100 dark:hover:bg-slate-700" onClick={closeModal}>
        <CloseIcon width={18} height={18} />
      </button>
      <p className="mb-6 text-slate-600 dark:text-slate-300">{text}</p>
      <div className="flex justify-end">
        <button type="button" disabled={installing} onClick={install}
          className="rounded-lg bg-orange-500 px-4 py-2 font-semibold text-white hover:bg-orange-600 disabled:opacity-60">
          {action}
        </button>
      </div>
    </Modal>
  );
}
