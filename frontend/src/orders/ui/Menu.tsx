// A small popup menu: arrows move, Enter picks, Escape or a press outside closes. Used by the filter menus
// and the removal menu.
import { useEffect, useRef, useState, type CSSProperties } from "react";

export interface MenuItem {
  key: string;
  label: string;
  checked?: boolean;
}

interface MenuProps {
  label: string;
  items: MenuItem[];
  onPick: (key: string) => void;
  onClose: () => void;
  style?: CSSProperties;
  className?: string;
}

export function Menu({ label, items, onPick, onClose, style, className = "" }: MenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const current = box.current?.querySelector<HTMLElement>('[aria-checked="true"]') ?? box.current?.querySelector<HTMLElement>('[role^="menuitem"]');
    current?.focus();
    const outside = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close.current();
    };
    document.addEventListener("pointerdown", outside, true);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      if (before && document.contains(before) && box.current?.contains(document.activeElement)) before.focus();
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const entries = Array.from(box.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? []);
    const i = entries.indexOf(document.activeElement as HTMLElement);
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      entries[(i + step + entries.length) % entries.length]?.focus();
    } else if (e.key === "Escape" || e.key === "Tab") {
      e.preventDefault();
      e.stopPropagation();
      close.current();
    } else if (e.key === "Home") {
      e.preventDefault();
      entries[0]?.focus();
    } else if (e.key === "End") {
      e.preventDefault();
      entries.at(-1)?.focus();
    }
  };

  const radio = items.some((it) => it.checked !== undefined);
  return (
    <div ref={box} role="menu" aria-label={label} onKeyDown={onKeyDown} style={style}
      className={`z-30 min-w-44 rounded-lg border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-700 dark:bg-slate-800 ${className}`}>
      {items.map((it) => (
        <button key={it.key} type="button" role={radio ? "menuitemradio" : "menuitem"} aria-checked={radio ? !!it.checked : undefined}
          tabIndex={-1} onClick={() => onPick(it.key)}
          className={`block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-100 focus:bg-slate-100 focus:outline-none dark:hover:bg-slate-700 dark:focus:bg-slate-700 ${it.checked ? "font-semibold text-orange-600" : ""}`}>
          {it.label}
        </button>
      ))}
    </div>
  );
}

interface MenuButtonProps {
  label: string;
  // a short visible name, so that two menus showing look-alike values ("Todos", "Todas") are told apart
  caption?: string;
  value: string;
  items: MenuItem[];
  onPick: (key: string) => void;
}

// A button that opens a menu of choices below it.
export function MenuButton({ label, caption, value, items, onPick }: MenuButtonProps) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative flex items-center gap-1.5">
      {caption ? <span aria-hidden="true" className="text-xs font-medium text-slate-500 dark:text-slate-400">{caption}</span> : null}
      <button type="button" aria-haspopup="menu" aria-expanded={open} aria-label={`${label}: ${value}`} onClick={() => setOpen(!open)}
        className="whitespace-nowrap rounded-lg border border-slate-200 px-3 py-1 text-sm hover:bg-slate-100 dark:border-slate-700 dark:hover:bg-slate-800">
        {value} ▾
      </button>
      {open ? (
        <Menu label={label} items={items} className="absolute left-0 top-full mt-1"
          onPick={(k) => {
            setOpen(false);
            onPick(k);
          }}
          onClose={() => setOpen(false)} />
      ) : null}
    </div>
  );
}

