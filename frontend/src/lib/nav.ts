// Navigation rules: the badge text and the hidden administrative entry's click counter.

export type ScreenId = "orders" | "tables" | "platforms" | "settings" | "admin";

export const kScreens: { id: ScreenId; label: string }[] = [
  { id: "orders", label: "Pedidos" },
  { id: "tables", label: "Mesas/Comandas" },
  { id: "platforms", label: "Plataformas" },
  { id: "settings", label: "Configurações" },
  { id: "admin", label: "Administrativo" },
];

export function badgeText(n: number): string | null {
  if (!Number.isFinite(n) || n <= 0) return null;
  return n > 99 ? "99+" : String(Math.floor(n));
}

export interface LogoClicks {
  count: number;
  lastAt: number | null;
  enabled: boolean;
}

export const initialLogoClicks: LogoClicks = { count: 0, lastAt: null, enabled: false };

const kClickGapMs = 1000;
const kClicksToEnable = 5;

// One click on the side bar's logo at `now` (ms). Once enabled, further clicks change nothing.
export function logoClick(s: LogoClicks, now: number): LogoClicks {
  if (s.enabled) return s;
  const count = s.lastAt !== null && now - s.lastAt <= kClickGapMs ? s.count + 1 : 1;
  if (count >= kClicksToEnable) return { count: 0, lastAt: now, enabled: true };
  return { count, lastAt: now, enabled: false };
}
