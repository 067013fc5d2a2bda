import { describe, expect, it } from "vitest";
import {
  addStoreButton, catalogueOrder, detailLine, emptyAccount, expiryMinutes, formFields, ifoodSaveBody, kPanels,
  kAddNeedsList, listedBody, newAccountId, panelFor, pickSelection, portalURL, readAccounts, readCatalogue, readPanelView,
  rowButtons, saveBody, slug, stateChip, storeName, type PanelBusy, type PanelView, type PlatformAccount,
} from "./panels";

const acc = (over: Partial<PlatformAccount> = {}): PlatformAccount => ({ ...emptyAccount("DD", true), ...over });
const panel = (code: string) => panelFor(code)!;

describe("panel table", () => {
  it("has one panel per catalogue code", () => {
    expect(kPanels.size).toBe(19);
    expect(panelFor(" mcai ")?.displayName).toBe("VovAzuviviz.AI");
    expect(panelFor("KT")?.storeLabel).toBe("ID da loja na Keeta");
    expect(panelFor("XX")).toBeNull();
  });
});

describe("store names and new ids", () => {
  it.each([
    [{ nome_loja: "  Loja Centro ", id_conta: "x" }, "Loja Centro"],
    [{ nome_loja: " ", id_conta: "default" }, "Loja principal"],
    [{ nome_loja: "", id_conta: "loja-2" }, "loja-2"],
  ])("name of %j is %s", (a, want) => expect(storeName(a)).toBe(want));

  it.each([
    ["Loja Centro", [], "default"],
    ["Loja Centro", ["default"], "loja-centro"],
    ["Loja Centro", ["default", "loja-centro"], "loja-centro-2"],
    ["Loja Centro", ["default", "loja-centro", "loja-centro-2"], "loja-centro-3"],
    ["São João", ["default"], "s-o-jo-o"],
    ["ÃÉÍ", ["default"], "loja"],
    ["!!! ---", ["default", "loja"], "loja-2"],
    ["  --Pizza & Cia--  ", ["default"], "pizza-cia"],
  ])("%s among %j -> %s", (name, existing, want) => expect(newAccountId(name, existing)).toBe(want));

  it("slugs in lower case with runs of other characters as one dash", () => {
    expect(slug("Açaí 24h!! Zona-Sul")).toBe("a-a-24h-zona-sul");
    expect(slug("")).toBe("");
  });
});

describe("form fields and save bodies", () => {
  const form = acc({
    nome_loja: " Loja ", login: " user ", senha: " pw ", id_loja: " 77 ", client_id: " cid ", client_secret: " sec ",
    authorization_code: " code ", token: " jwt ", merchants: "m1,m2", auth_mode: "oauth", autoatendimento: true,
  });
  const od = (v: PanelView) => ({ merchant_required: true, app_level_credentials: false, authorization_code_required: false, ...v });

  it.each<[string, PanelView, string[]]>([
    ["DD", {}, ["nome_loja", "login", "senha", "id_loja", "ativo"]],
    ["AF", {}, ["nome_loja", "login", "senha", "ativo"]],
    ["DM", {}, ["nome_loja", "login", "senha", "ativo"]],
    ["AA", {}, ["nome_loja", "token", "ativo"]],
    ["BD", od({}), ["nome_loja", "id_loja", "client_id", "client_secret", "ativo"]],
    ["BD", od({ app_level_credentials: true }), ["nome_loja", "id_loja", "ativo"]],
    ["BD", od({ merchant_required: false }), ["nome_loja", "client_id", "client_secret", "ativo"]],
    ["BD", od({ authorization_code_required: true, app_level_credentials: true }), ["nome_loja", "id_loja", "authorization_code", "ativo"]],
    ["BD", {}, ["nome_loja", "id_loja", "client_id", "client_secret", "ativo"]],
    ["MC", od({}), ["nome_loja", "id_loja", "client_id", "client_secret", "ativo", "autoatendimento"]],
  ])("%s with %j shows %j", (code, view, fields) => expect(formFields(panel(code), view)).toEqual(fields));

  it.each<[string, PanelView, Record<string, unknown>]>([
    ["AA", {}, { nome_loja: "Loja", ativo: true, token: "jwt" }],
    ["DD", {}, { nome_loja: "Loja", ativo: true, login: "user", senha: "pw", id_loja: "77" }],
    ["AF", {}, { nome_loja: "Loja", ativo: true, login: "user", senha: "pw" }],
    ["BD", od({}), { nome_loja: "Loja", ativo: true, id_loja: "77", client_id: "cid", client_secret: "sec", merchants: "m1,m2", auth_mode: "oauth", autoatendimento: true }],
    ["BD", od({ app_level_credentials: true, authorization_code_required: true }),
      { nome_loja: "Loja", ativo: true, id_loja: "77", client_id: "", client_secret: "", authorization_code: "code", merchants: "m1,m2", auth_mode: "oauth", autoatendimento: true }],
  ])("%s with %j saves %j", (code, view, body) => expect(saveBody(panel(code), view, form)).toEqual(body));

  it("saves MisterCheff's self-service flag and the iFood store without client credentials", () => {
    expect(saveBody(panel("MC"), od({}), acc({ autoatendimento: false })).autoatendimento).toBe(false);
    expect(saveBody(panel("MC"), od({}), acc({ autoatendimento: true })).autoatendimento).toBe(true);
    expect(ifoodSaveBody({ ...form, ativo: false })).toEqual({
      nome_loja: "Loja", id_loja: "77", client_id: "", client_secret: "", merchants: "m1,m2", auth_mode: "oauth", ativo: false,
    });
  });

  it("sends the listed store without its health", () => {
    const a = acc({ id_conta: "x", health: { status: "ok" } });
    const body = listedBody(a, { ativo: false, client_secret: "" });
    expect(body.health).toBeUndefined();
    expect([body.id_conta, body.ativo]).toEqual(["x", false]);
  });
});

describe("rows", () => {
  it.each<[Partial<PlatformAccount>, boolean, string, string | undefined]>([
    [{ ativo: false, health: { status: "ok" } }, false, "Desativada", undefined],
    [{ health: { status: "ok" } }, false, "Conectada", undefined],
    [{ health: { status: "error", last_error: "401" } }, false, "Erro", "401"],
    [{ health: { status: "error", last_error: "401" } }, true, "Vínculo pendente", "401"],
    [{ health: { status: "idle" } }, true, "Aguardando", undefined],
    [{}, false, "Aguardando", undefined],
  ])("chip of %j (iFood %s) is %s", (over, ifood, want, tooltip) => {
    const c = stateChip(acc(over), ifood);
    expect([c.text, c.tooltip]).toEqual([want, tooltip]);
  });

  it.each<[string, PanelView, Partial<PlatformAccount>, string]>([
    ["AA", {}, { has_token: true }, "Token cadastrado"],
    ["AA", {}, {}, "sem token"],
    ["AF", {}, { login: "ana" }, "ana"],
    ["DM", {}, {}, "sem credencial"],
    ["DD", {}, { id_loja: "9" }, "merchant 9"],
    ["DD", {}, {}, "sem merchant configurado"],
    ["BD", { merchant_required: true }, { id_loja: "m1" }, "merchant m1"],
    ["BD", { merchant_required: false }, { client_id: "c1", id_loja: "m1" }, "client c1"],
    ["BD", { merchant_required: false }, {}, "sem credencial"],
    ["IF", {}, { id_loja: "uuid" }, "ID da loja uuid"],
    ["IF", {}, {}, "sem ID de loja configurado"],
  ])("%s %j detail of %j is %s", (code, view, over, want) => expect(detailLine(panel(code), view, acc(over))).toBe(want));

  const idle: PanelBusy = { listLoaded: true, formOpen: false, linkOpen: false, rowBusy: false, databaseAvailable: true };

  it("enables Adicionar loja only once the list loaded and nothing is open", () => {
    expect(addStoreButton(panel("DD"), idle).disabled).toBe(false);
    expect(addStoreButton(panel("DD"), { ...idle, listLoaded: false })).toEqual({ disabled: true, tooltip: kAddNeedsList });
    expect(addStoreButton(panel("DD"), { ...idle, formOpen: true }).disabled).toBe(true);
    expect(addStoreButton(panel("DD"), { ...idle, linkOpen: true }).disabled).toBe(false);
    expect(addStoreButton(panel("IF"), { ...idle, linkOpen: true }).disabled).toBe(true);
    expect(addStoreButton(panel("IF"), { ...idle, databaseAvailable: false }).disabled).toBe(true);
  });

  it("guards the iFood row buttons", () => {
    const linked = acc({ id_loja: "u", has_token: true, ativo: false });
    expect(rowButtons(panel("IF"), linked, idle)).toEqual({
      toggle: { disabled: false }, edit: { disabled: false }, remove: { disabled: false }, link: { disabled: false },
    });
    const unlinked = rowButtons(panel("IF"), acc({ ativo: false }), idle);
    expect(unlinked.toggle).toEqual({ disabled: true, tooltip: "Faça o vínculo da loja antes de ativar" });
    expect(unlinked.link).toEqual({ disabled: true, tooltip: "Cadastre o ID da loja antes de vincular" });
    // an active store without a token can still be switched off
    expect(rowButtons(panel("IF"), acc({ ativo: true }), idle).toggle.disabled).toBe(false);
    const linking = rowButtons(panel("IF"), linked, { ...idle, linkOpen: true });
    expect([linking.edit.disabled, linking.link?.disabled, linking.toggle.disabled]).toEqual([true, true, false]);
    const busy = rowButtons(panel("DD"), linked, { ...idle, rowBusy: true });
    expect([busy.toggle.disabled, busy.remove.disabled, busy.edit.disabled, busy.link]).toEqual([true, true, false, null]);
    const noDb = rowButtons(panel("DD"), linked, { ...idle, databaseAvailable: false });
    expect([noDb.toggle.disabled, noDb.remove.disabled, noDb.edit.disabled]).toEqual([true, true, true]);
  });
});

describe("iFood link", () => {
  it.each([[0, 10], [90, 1], [undefined, 10], [600, 10], [599, 9], [-5, 10], [Number.NaN, 10], ["600", 10]])(
    "expiresIn %s -> %s minutes", (s, m) => expect(expiryMinutes(s)).toBe(m));

  it.each([
    ["https://portal.example/authorize?code=AB", "https://portal.example/authorize?code=AB"],
    ["http://127.0.0.1:9/x", "http://127.0.0.1:9/x"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["  JavaScript:alert(1)", null],
    ["data:text/html,x", null],
    ["/relative", null],
    ["", null],
    [undefined, null],
  ])("portal %s -> %s", (s, want) => expect(portalURL(s)).toBe(want));
});

describe("answers", () => {
  it("reads views, accounts and the catalogue defensively", () => {
    expect(readPanelView({ database_available: false, merchant_required: "no" })).toEqual({ database_available: false });
    expect(readPanelView(null)).toEqual({});
    expect(readAccounts({})).toEqual([]);
    expect(readAccounts({ accounts: null })).toEqual([]);
    const [a] = readAccounts({ accounts: [{ id_conta: "default", ativo: true, health: { status: "ok" } }, 3] });
    expect([a.id_conta, a.ativo, a.nome_loja, a.health?.status]).toEqual(["default", true, "", "ok"]);
    expect(readCatalogue({ platforms: [{ code: "IF", display_name: "iFood", settings_available: true }, { x: 1 }] }))
      .toEqual([{ code: "IF", display_name: "iFood", settings_available: true, active: false }]);
  });

  it("orders the catalogue and keeps the selection", () => {
    const list = readCatalogue({ platforms: [
      { code: "IF", settings_available: true }, { code: "DD", active: true, settings_available: true },
      { code: "AA" }, { code: "AF", active: true },
    ] });
    expect(catalogueOrder(list).map((e) => e.code)).toEqual(["DD", "AF", "IF", "AA"]);
    expect(pickSelection(list, "AA")).toBe("AA");
    expect(pickSelection(list, "ZZ")).toBe("IF");
    expect(pickSelection(list.filter((e) => !e.settings_available), null)).toBe("AA");
    expect(pickSelection([], "IF")).toBeNull();
  });
});
