// A modal dialog: named by its title, takes focus when it opens, keeps Tab inside and gives focus back to
// whatever held it before. Escape runs onEscape; a press on the backdrop runs onBackdrop when given.
import { useEffect, useId, useRef, type ReactNode } from "react";

const kFocusable = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

interface ModalProps {
  title: string;
  onEscape: () => void;
  onBackdrop?: () => void;
  children: ReactNode;
  z?: string;
  width?: string;
}

// The Escape handlers of the open modals, the newest last. Escape with the focus outside every modal (a
// button that held it was disabled while it ran, say) still closes the newest one.
const openModals: Array<{ current: () => void }> = [];
let listening = false;
function escapeOutside(e: KeyboardEvent) {
  if (e.key !== "Escape" || e.defaultPrevented || openModals.length === 0) return;
  openModals[openModals.length - 1].current();
}

export function Modal({ title, onEscape, onBackdrop, children, z = "z-50", width = "max-w-md" }: ModalProps) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    openModals.push(escape);
    if (!listening) {
      document.addEventListener("keydown", escapeOutside);
      listening = true;
    }
    return () => {
      const at = openModals.indexOf(escape);
      if (at >= 0) openModals.splice(at, 1);
    };
  }, []);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>(kFocusable);
    (first ?? box.current)?.focus();
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      escape.current();
      return;
    }
    if (e.key !== "Tab" || !box.current) return;
    const items = Array.from(box.current.querySelectorAll<HTMLElement>(kFocusable));
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className={`fixed inset-0 ${z} flex items-center justify-center bg-slate-900/60 p-4`}
      onMouseDown={(e) => {
        if (onBackdrop && e.target === e.currentTarget) onBackdrop();
      }}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        className={`relative w-full ${width} rounded-2xl bg-white p-6 shadow-2xl outline-none dark:bg-slate-800 dark:text-slate-100`}
      >
        <h2 id={titleId} className="mb-2 pr-8 font-display text-xl font-semibold">
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}
