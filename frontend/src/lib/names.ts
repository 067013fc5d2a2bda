// Platform display names and logo paths, shared by the footer, the order cards, the detail and the archive.

const kNames: Record<string, string> = {
  IF: "iFood",
  DD: "Delivery Direto",
  DM: "Delivery Much",
  AA: "Anota AI",
  AF: "AiqFome",
  TD: "Tavelo Delivery",
  QD: "Quero Delivery",
  MC: "MisterCheff",
  MCAI: "VovAzuviviz",
  "99": "99Food",
  BD: "Brendi",
  CCM: "CCM Pedidos",
  AD: "Amo Delivery",
  P10: "Pedidos 10",
  DI: "Delivery In Box",
  MP: "MeuPedido",
  KT: "Keeta",
  CW: "Cardápio Web",
  ZS: "Zesto",
};

export const kPlatformCodes = Object.keys(kNames);

export function platformName(code: string | null | undefined): string {
  const c = (code ?? "").trim().toUpperCase();
  if (c === "") return "Desconhecida";
  return kNames[c] ?? c;
}

export const kDefaultLogo = "/assets/platforms/default.png";

export function platformLogo(code: string | null | undefined): string {
  const c = (code ?? "").trim().toLowerCase();
  return c === "" ? kDefaultLogo : `/assets/platforms/${c}.png`;
}

// For an <img onError>: switches once to the default logo; a failing default logo is left alone.
export function fallBackToDefaultLogo(img: HTMLImageElement): void {
  if (img.dataset.fallback === "1") return;
  img.dataset.fallback = "1";
  img.src = kDefaultLogo;
}
