// The platforms screen's panel table and the rules its forms and rows follow. No React here: the screen
// reads these and the tables in platforms.test.ts pin them.

export type CredentialKind = "ifood" | "login" | "token" | "oauth";

export interface PanelSpec {
  code: string;
  // The panel's own name; it may differ from the interface's table of display names.
  displayName: string;
  kind: CredentialKind;
  storeLabel: string | null;
  // true/false fixed by the platform; "view" left to the panel view's merchant_required.
  storeRequired: boolean | "view";
  selfService: boolean;
}

function oauth(code: string, displayName: string, storeLabel = "ID da loja (merchant)", selfService = false): PanelSpec {
  return { code, displayName, kind: "oauth", storeLabel, storeRequired: "view", selfService };
}

const kPanelList: PanelSpec[] = [
  { code: "IF", displayName: "iFood", kind: "ifood", storeLabel: "ID da loja no iFood", storeRequired: true, selfService: false },
  { code: "DD", displayName: "Delivery Direto", kind: "login", storeLabel: "X-DeliveryDireto-ID", storeRequired: true, selfService: false },
  { code: "AA", displayName: "Anota AI", kind: "token", storeLabel: null, storeRequired: false, selfService: false },
  { code: "AF", displayName: "AiqFome", kind: "login", storeLabel: "Loja (aiqfome)", storeRequired: false, selfService: false },
  { code: "DM", displayName: "Delivery Much", kind: "login", storeLabel: "Loja (Delivery Much)", storeRequired: false, selfService: false },
  oauth("MCAI", "VovAzuviviz.AI"),
  oauth("99", "99Food"),
  oauth("TD", "Tavelo Delivery"),
  oauth("BD", "Brendi"),
  oauth("CCM", "CCM Pedidos"),
  oauth("QD", "Quero Delivery"),
  oauth("MC", "MisterCheff", undefined, true),
  oauth("AD", "Amo Delivery"),
  oauth("P10", "Pedidos 10"),
  oauth("DI", "Delivery In Box"),
  oauth("MP", "MeuPedido"),
  oauth("KT", "Keeta", "ID da loja na Keeta"),
  oauth("CW", "Cardápio Web"),
  oauth("ZS", "Zesto"),
];

export const kPanels: ReadonlyMap<string, PanelSpec> = new Map(kPanelList.map((p) => [p.code, p]));

export function panelFor(code: string | null | undefined): PanelSpec | null {
  return kPanels.get((code ?? "").trim().toUpperCase()) ?? null;
}

// What a panel's view says; every member may be missing from a panel that does not know it.
export interface PanelView {
  app_configured?: boolean;
  database_available?: boolean;
  has_app_credentials?: boolean;
  app_level_credentials?: boolean;
  merchant_required?: boolean;
  authorization_code_required?: boolean;
}

export function readPanelView(v: unknown): PanelView {
  if (!v || typeof v !== "object") return {};
  const o = v as Record<string, unknown>;
  const out: PanelView = {};
  for (const k of ["app_configured", "database_available", "has_app_credentials", "app_level_credentials",
    "merchant_required", "authorization_code_required"] as const) {
    if (typeof o[k] === "boolean") out[k] = o[k] as boolean;
  }
  return out;
}

export const databaseAvailable = (v: PanelView) => v.database_available !== false;

export function storeFieldRequired(p: PanelSpec, v: PanelView): boolean {
  return p.storeRequired === "view" ? v.merchant_required !== false : p.storeRequired;
}

export const kNoAppCredentials = "Credenciais da aplicação ausentes neste build; o polling não vai rodar. Contate o suporte.";

// The warning above the stores of the login-and-password panels whose build lacks the app credentials.
export function appCredentialsWarning(p: PanelSpec, v: PanelView): string | null {
  return p.kind === "login" && v.has_app_credentials === false ? kNoAppCredentials : null;
}

export type FieldId =
  | "nome_loja" | "login" | "senha" | "id_loja" | "authorization_code" | "token" | "client_id" | "client_secret"
  | "ativo" | "autoatendimento";

// The fields of a non-iFood form, in the order they show.
export function formFields(p: PanelSpec, v: PanelView): FieldId[] {
  const f: FieldId[] = ["nome_loja"];
  if (p.kind === "login") f.push("login", "senha");
  if (storeFieldRequired(p, v) && p.kind !== "token") f.push("id_loja");
  if (p.kind === "oauth" && v.authorization_code_required === true) f.push("authorization_code");
  if (p.kind === "token") f.push("token");
  if (p.kind === "oauth" && v.app_level_credentials !== true) f.push("client_id", "client_secret");
  f.push("ativo");
  if (p.selfService) f.push("autoatendimento");
  return f;
}

// A stored account as the account list serves it.
export interface AccountHealth {
  status?: string;
  last_error?: string;
  last_seen?: string;
}

export interface PlatformAccount {
  plataforma: string;
  id_conta: string;
  nome_loja: string;
  auth_mode: string;
  id_loja: string;
  client_id: string;
  client_secret: string;
  merchants: string;
  ativo: boolean;
  autoatendimento: boolean;
  has_token: boolean;
  token: string;
  authorization_code: string;
  login: string;
  senha: string;
  has_senha: boolean;
  health?: AccountHealth;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readAccount(v: unknown): PlatformAccount | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const h = o.health && typeof o.health === "object" ? (o.health as Record<string, unknown>) : null;
  return {
    plataforma: text(o.plataforma), id_conta: text(o.id_conta), nome_loja: text(o.nome_loja), auth_mode: text(o.auth_mode),
    id_loja: text(o.id_loja), client_id: text(o.client_id), client_secret: text(o.client_secret), merchants: text(o.merchants),
    ativo: o.ativo === true, autoatendimento: o.autoatendimento === true, has_token: o.has_token === true,
    token: text(o.token), authorization_code: text(o.authorization_code), login: text(o.login), senha: text(o.senha),
    has_senha: o.has_senha === true,
    health: h ? { status: text(h.status), last_error: text(h.last_error), last_seen: text(h.last_seen) } : undefined,
  };
}

// The answer of the account list; a missing or malformed `accounts` reads as none.
export function readAccounts(v: unknown): PlatformAccount[] {
  const list = v && typeof v === "object" ? (v as Record<string, unknown>).accounts : null;
  if (!Array.isArray(list)) return [];
  return list.map(readAccount).filter((a): a is PlatformAccount => a !== null);
}

export function emptyAccount(code: string, ativo: boolean): PlatformAccount {
  return {
    plataforma: code, id_conta: "", nome_loja: "", auth_mode: "", id_loja: "", client_id: "", client_secret: "",
    merchants: "", ativo, autoatendimento: false, has_token: false, token: "", authorization_code: "", login: "",
    senha: "", has_senha: false,
  };
}

// An existing store opened for editing: its secrets are never shown.
export function editableAccount(a: PlatformAccount): PlatformAccount {
  return { ...a, client_secret: "", senha: "", authorization_code: "", token: "" };
}

export function storeName(a: Pick<PlatformAccount, "nome_loja" | "id_conta">): string {
  const name = a.nome_loja.trim();
  if (name !== "") return name;
  return a.id_conta === "default" ? "Loja principal" : a.id_conta;
}

export function slug(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
}

// The id of a new store: "default" for the platform's first, else the name's slug made unique.
export function newAccountId(name: string, existing: readonly string[]): string {
  if (existing.length === 0) return "default";
  const taken = new Set(existing);
  const base = slug(name) || "loja";
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`;
    if (!taken.has(id)) return id;
  }
}

// The body of a non-iFood save.
export function saveBody(p: PanelSpec, v: PanelView, f: PlatformAccount): Record<string, unknown> {
  const body: Record<string, unknown> = { nome_loja: f.nome_loja.trim(), ativo: f.ativo };
  if (p.kind === "token") {
    body.token = f.token.trim();
  } else if (p.kind === "login") {
    body.login = f.login.trim();
    body.senha = f.senha.trim();
    if (storeFieldRequired(p, v)) body.id_loja = f.id_loja.trim();
  } else if (p.kind === "oauth") {
    const app = v.app_level_credentials === true;
    body.id_loja = f.id_loja.trim();
    body.client_id = app ? "" : f.client_id.trim();
    body.client_secret = app ? "" : f.client_secret.trim();
    if (v.authorization_code_required === true) body.authorization_code = f.authorization_code.trim();
    body.merchants = f.merchants;
    body.auth_mode = f.auth_mode;
    body.autoatendimento = f.autoatendimento === true;
  }
  return body;
}

export function ifoodSaveBody(f: PlatformAccount): Record<string, unknown> {
  return {
    nome_loja: f.nome_loja.trim(), id_loja: f.id_loja.trim(), client_id: "", client_secret: "",
    merchants: f.merchants, auth_mode: f.auth_mode, ativo: f.ativo,
  };
}

// The store as listed, with its health left out and the changes given; used by the switch and by the
// completion of an iFood link.
export function listedBody(a: PlatformAccount, change: Partial<PlatformAccount>): Record<string, unknown> {
  const { health: _health, ...rest } = a;
  return { ...rest, ...change };
}

export type ChipTone = "off" | "ok" | "error" | "waiting";

export interface Chip {
  text: string;
  tone: ChipTone;
  tooltip?: string;
}

export function stateChip(a: PlatformAccount, ifood: boolean): Chip {
  if (!a.ativo) return { text: "Desativada", tone: "off" };
  const s = a.health?.status;
  if (s === "ok") return { text: "Conectada", tone: "ok" };
  if (s === "error") return { text: ifood ? "Vínculo pendente" : "Erro", tone: "error", tooltip: a.health?.last_error ?? "" };
  return { text: "Aguardando", tone: "waiting" };
}

export function detailLine(p: PanelSpec, v: PanelView, a: PlatformAccount): string {
  if (p.kind === "ifood") return a.id_loja ? `ID da loja ${a.id_loja}` : "sem ID de loja configurado";
  if (p.kind === "token") return a.has_token ? "Token cadastrado" : "sem token";
  const required = storeFieldRequired(p, v);
  if (p.kind === "login" && !required) return a.login || "sem credencial";
  if (required) return a.id_loja ? `merchant ${a.id_loja}` : "sem merchant configurado";
  return a.client_id ? `client ${a.client_id}` : "sem credencial";
}

// What is going on in a panel's stores part; the buttons follow from it.
export interface PanelBusy {
  listLoaded: boolean;
  formOpen: boolean;
  linkOpen: boolean;
  // a switch or a removal of any store is running
  rowBusy: boolean;
  databaseAvailable: boolean;
}

export interface ButtonState {
  disabled: boolean;
  tooltip?: string;
}

export const kAddNeedsList = "Disponível quando a lista de lojas carregar.";

export function addStoreButton(p: PanelSpec, b: PanelBusy): ButtonState {
  // Until the list has loaded the first store cannot be told from a later one (its id would be "default").
  const disabled = !b.databaseAvailable || !b.listLoaded || b.formOpen || (p.kind === "ifood" && b.linkOpen);
  return b.listLoaded ? { disabled } : { disabled, tooltip: kAddNeedsList };
}

export interface RowButtons {
  toggle: ButtonState;
  edit: ButtonState;
  remove: ButtonState;
  link: ButtonState | null;
}

export function rowButtons(p: PanelSpec, a: PlatformAccount, b: PanelBusy): RowButtons {
  const db = !b.databaseAvailable;
  const toggle: ButtonState = { disabled: db || b.rowBusy };
  const edit: ButtonState = { disabled: db || b.formOpen };
  const remove: ButtonState = { disabled: db || b.rowBusy };
  if (p.kind !== "ifood") return { toggle, edit, remove, link: null };
  if (!a.ativo && !a.has_token) {
    toggle.disabled = true;
    toggle.tooltip = "Faça o vínculo da loja antes de ativar";
  }
  if (b.linkOpen) edit.disabled = true;
  const link: ButtonState = { disabled: db || b.formOpen || b.linkOpen };
  if (a.id_loja.trim() === "") link.disabled = true;
  if (a.id_loja.trim() === "") link.tooltip = "Cadastre o ID da loja antes de vincular";
  return { toggle, edit, remove, link };
}

// "Expira em <m> minutos.": seconds of the user code, 600 when absent or not positive.
export function expiryMinutes(expiresIn: unknown): number {
  const s = typeof expiresIn === "number" && Number.isFinite(expiresIn) && expiresIn > 0 ? expiresIn : 600;
  return Math.floor(s / 60);
}

export const kBadPortal = "Endereço do portal iFood inválido.";

// The portal address from iFood's answer, only as an http or https URL; null otherwise.
export function portalURL(s: unknown): string | null {
  if (typeof s !== "string" || s.trim() === "") return null;
  try {
    const u = new URL(s.trim());
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

export interface UserCode {
  userCode: string;
  verificationUrlComplete: string;
  expiresIn?: number;
}

export function readUserCode(v: unknown): UserCode {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  return {
    userCode: text(o.userCode),
    verificationUrlComplete: text(o.verificationUrlComplete),
    expiresIn: typeof o.expiresIn === "number" ? o.expiresIn : undefined,
  };
}

// Catalogue entries (`/v1/settings/platforms`).
export interface CatalogueEntry {
  code: string;
  display_name: string;
  settings_available: boolean;
  active: boolean;
}

export function readCatalogue(v: unknown): CatalogueEntry[] {
  const list = v && typeof v === "object" ? (v as Record<string, unknown>).platforms : null;
  if (!Array.isArray(list)) return [];
  return list
    .filter((e) => e && typeof e === "object" && typeof e.code === "string")
    .map((e) => ({
      code: e.code as string,
      display_name: text(e.display_name) || (e.code as string),
      settings_available: e.settings_available === true,
      active: e.active === true,
    }));
}

// Active entries first, then the others, each group in catalogue order.
export function catalogueOrder(list: readonly CatalogueEntry[]): CatalogueEntry[] {
  return [...list.filter((e) => e.active), ...list.filter((e) => !e.active)];
}

// The selection after a catalogue load: the previous code when still there, else the first entry with
// settings, else the first entry, else none.
export function pickSelection(list: readonly CatalogueEntry[], previous: string | null): string | null {
  if (previous !== null && list.some((e) => e.code === previous)) return previous;
  return (list.find((e) => e.settings_available) ?? list[0])?.code ?? null;
}
