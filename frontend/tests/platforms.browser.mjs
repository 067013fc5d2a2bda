// The platforms screen in Chromium against quintaro-headless: the iFood store saved and linked through a
// fake iFood on 127.0.0.1, and one flow per credential kind of the other panels (their backend panels come
// with their connectors, so only the panel view is answered by the test; the account routes are real).
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { test } from "node:test";
import { counters, withHarness, waitUntil } from "./support/quintaro.mjs";

const ready = (page) => page.getByText("Banco Conectado").waitFor({ timeout: 20000 });

// A scripted iFood: user codes from a queue (a status other than 200 refuses), a token for any
// authorisation code, and an empty event poll. Every request is recorded.
async function fakeIFood() {
  const fake = { requests: [], userCodes: [] };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      fake.requests.push({ method: req.method, path: req.url, body });
      const reply = (status, obj) => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(obj === undefined ? "" : JSON.stringify(obj));
      };
      if (req.url.startsWith("/authentication/v1.0/oauth/userCode")) {
        const next = fake.userCodes.shift() ?? { status: 500, body: { message: "no scripted user code" } };
        return reply(next.status ?? 200, next.body);
      }
      if (req.url.startsWith("/authentication/v1.0/oauth/token")) {
        return reply(200, { accessToken: "access-1", refreshToken: "refresh-1", expiresIn: 21600, type: "bearer" });
      }
      if (req.url.startsWith("/order/v1.0/events")) {
        res.writeHead(204);
        return res.end();
      }
      reply(404, { message: "not here" });
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  fake.url = `http://127.0.0.1:${server.address().port}`;
  fake.close = () => new Promise((r) => server.close(r));
  fake.tokenRequests = () => fake.requests.filter((r) => r.path.startsWith("/authentication/v1.0/oauth/token"));
  return fake;
}

async function openPlatform(page, name) {
  await page.getByRole("navigation").getByRole("button", { name: "Plataformas" }).click();
  const screen = page.getByRole("region", { name: "Plataformas" });
  await screen.getByRole("list", { name: "Catálogo de plataformas" }).getByRole("button", { name: new RegExp(`^${name}\\b`) }).click();
  return screen;
}


const fake = await fakeIFood();
test.after(() => fake.close());

test("iFood: a new store is saved, linked through the portal and switched on", withHarness({
  needs: ["/v1/settings/platforms", "POST /v1/ifood/auth/link"],
  env: { QUINTARO_IFOOD_BASE_URL: fake.url, QUINTARO_IFOOD_CLIENT_ID: "test-app", QUINTARO_IFOOD_CLIENT_SECRET: "test-app-secret" },
}, async (t) => {
  const page = await t.open({ storage: { quintaro_sound_enabled: "false" } });
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await ready(page);
  const screen = await openPlatform(page, "iFood");
  await screen.getByText("Nenhuma loja cadastrada. Clique em Adicionar loja para configurar a primeira.").waitFor();
  await screen.getByRole("button", { name: "Adicionar loja" }).click();
  const form = screen.getByRole("region", { name: "Nova loja" });
  const save = form.getByRole("button", { name: "Salvar loja" });
  await form.getByLabel("Nome da loja").fill("Loja Centro");
  assert.equal(await save.isDisabled(), true, "no save without the iFood store id");
  await form.getByLabel("ID da loja no iFood").fill("  merchant-uuid-1 ");
  await save.click();

  // saved inactive as the platform's first account, and straight into the link
  const link = screen.getByRole("region", { name: "Vincular Loja Centro" });
  await link.waitFor();
  await waitUntil(async () => (await t.query("SELECT IDCONTA, IDLOJA, ATIVO FROM configplataformaloja WHERE PLATAFORMA = 'IF'")).length === 1, "row saved");
  assert.deepEqual(await t.query("SELECT IDCONTA, IDLOJA, ATIVO FROM configplataformaloja WHERE PLATAFORMA = 'IF'"), [["default", "merchant-uuid-1", "N"]]);
  const sw = screen.getByRole("switch", { name: "Ativar/desativar Loja Centro" });
  await sw.waitFor();
  assert.equal(await sw.isDisabled(), true, "an inactive store without a token cannot be switched on");

  // a refusal shows iFood's answer; then a code whose portal address is http, then unusable ones
  fake.userCodes.push({ status: 400, body: { message: "invalid client" } });
  await link.getByRole("button", { name: "Gerar código de vínculo" }).click();
  await screen.getByRole("alert").filter({ hasText: "invalid client" }).waitFor();

  const portal = `${fake.url}/portal?code=ABCD-1234`;
  fake.userCodes.push({ body: { userCode: "ABCD-1234", authorizationCodeVerifier: "v1", verificationUrl: `${fake.url}/portal`, verificationUrlComplete: portal, expiresIn: 0 } });
  await link.getByRole("button", { name: "Gerar código de vínculo" }).click();
  await link.getByText("ABCD-1234").waitFor();
  await link.getByText("Expira em 10 minutos.").waitFor();
  await link.getByRole("button", { name: "Copiar código" }).click();
  await link.getByRole("button", { name: "Copiado!" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "ABCD-1234");
  await link.getByRole("link", { name: "Abrir portal iFood para autorizar" }).click();
  assert.deepEqual((await counters(page)).opened, [portal]);
  assert.equal(page.url().startsWith(t.backend.base), true, "the window stays on the interface");

  for (const bad of ["javascript:alert(1)", "file:///etc/passwd"]) {
    fake.userCodes.push({ body: { userCode: "EFGH-5678", verificationUrlComplete: bad, expiresIn: 90 } });
    await link.getByRole("button", { name: "Gerar novo código" }).click();
    await screen.getByText("Endereço do portal iFood inválido.").waitFor();
    await link.getByText("Expira em 1 minutos.").waitFor();
    assert.equal(await link.getByRole("link", { name: "Abrir portal iFood para autorizar" }).count(), 0);
  }
  assert.deepEqual((await counters(page)).opened, [portal], "an unusable address is never opened");

  await link.getByLabel("Código de autorização").fill("  AUTH-CODE-1 ");
  await link.getByRole("button", { name: "Concluir vínculo" }).click();
  await screen.getByText("Loja conectada.").waitFor();
  await link.waitFor({ state: "detached" });
  const exchange = fake.tokenRequests().find((r) => r.body.includes("authorization_code"));
  assert.ok(exchange, "the authorisation code reached the token endpoint");
  assert.match(exchange.body, /authorizationCode=AUTH-CODE-1(&|$)/);
  await waitUntil(async () => (await t.query("SELECT ATIVO FROM configplataformaloja WHERE PLATAFORMA = 'IF'"))[0][0] === "S", "store switched on");
  assert.deepEqual(await t.query("SELECT ATIVO, TOKEN <> '', REFRESHTOKEN <> '' FROM configplataformaloja WHERE PLATAFORMA = 'IF'"), [["S", "1", "1"]]);
  await screen.getByRole("button", { name: "Revincular" }).waitFor();
}));

// The panel view of a platform whose backend panel is not built yet.
function answerView(page, code, view) {
  return page.route((url) => url.pathname === `/v1/settings/platforms/${code}`, (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ database_available: true, ...view }) }));
}

// The store list of `code` fails with "banco fora" while `failing()` holds.
function refuseStores(page, code, failing) {
  return page.route((url) => url.pathname === `/v1/settings/platforms/${code}/accounts`, (route) => (failing()
    ? route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"banco fora"}' })
    : route.fallback()));
}

// The backend's catalogue with `settings_available` as given for some codes: true for a panel the test
// answers, false for a platform the backend is to have no panel for.
function catalogueSays(page, available) {
  return page.route((url) => url.pathname === "/v1/settings/platforms", async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    for (const e of body.platforms ?? []) if (e.code in available) e.settings_available = available[e.code];
    await route.fulfill({ response: res, json: body });
  });
}

const rows = (t, code, cols) => t.query(`SELECT ${cols} FROM configplataformaloja WHERE PLATAFORMA = '${code}' ORDER BY COD`);

test("login and password: new ids, secrets kept on edit, switch and removal", withHarness({
  needs: ["/v1/settings/platforms"],
}, async (t) => {
  const page = await t.open({
    storage: { quintaro_sound_enabled: "false" },
    before: async (p) => {
      await catalogueSays(p, { DD: true });
      await answerView(p, "DD", { has_app_credentials: false });
    },
  });
  await ready(page);
  const screen = await openPlatform(page, "Delivery Direto");
  await screen.getByText("Credenciais da aplicação ausentes neste build; o polling não vai rodar. Contate o suporte.").waitFor();
  const add = screen.getByRole("button", { name: "Adicionar loja" });

  for (const name of ["Loja Centro", "Loja Centro", "Loja Centro", "São João"]) {
    await add.click();
    const form = screen.getByRole("region", { name: "Nova loja" });
    await form.getByLabel("Nome da loja").fill(name);
    await form.getByLabel("Usuário (login da loja)").fill("user1");
    await form.getByLabel("Senha").fill("pw1");
    await form.getByLabel("X-DeliveryDireto-ID").fill(" 77 ");
    await form.getByRole("button", { name: "Salvar loja" }).click();
    await screen.getByText("Loja salva. Delivery Direto já está usando na próxima consulta.").waitFor();
    await form.waitFor({ state: "detached" });
  }
  await waitUntil(async () => (await rows(t, "DD", "IDCONTA")).length === 4, "four stores");
  assert.deepEqual(await rows(t, "DD", "IDCONTA, NOMELOJA, LOGIN, SENHA, IDLOJA, ATIVO"), [
    ["default", "Loja Centro", "user1", "pw1", "77", "S"],
    ["loja-centro", "Loja Centro", "user1", "pw1", "77", "S"],
    ["loja-centro-2", "Loja Centro", "user1", "pw1", "77", "S"],
    ["s-o-jo-o", "São João", "user1", "pw1", "77", "S"],
  ]);

  const list = screen.getByRole("list").filter({ has: page.getByRole("button", { name: "Editar loja" }) });
  await list.getByText("merchant 77").first().waitFor();
  const first = list.getByRole("listitem").first();
  await first.getByRole("button", { name: "Editar loja" }).click();
  const edit = screen.getByRole("region", { name: "Editar Loja Centro" });
  assert.equal(await edit.getByLabel("Senha").inputValue(), "");
  assert.equal(await edit.getByLabel("Senha").getAttribute("placeholder"), "•••••••• (deixe vazio para manter)");
  await edit.getByLabel("Usuário (login da loja)").fill("user2");
  await edit.getByRole("button", { name: "Salvar loja" }).click();
  await edit.waitFor({ state: "detached" });
  await waitUntil(async () => (await rows(t, "DD", "LOGIN"))[0][0] === "user2", "login changed");
  assert.deepEqual((await rows(t, "DD", "LOGIN, SENHA"))[0], ["user2", "pw1"], "the stored password is kept");

  await first.getByRole("switch", { name: "Ativar/desativar Loja Centro" }).click();
  await waitUntil(async () => (await rows(t, "DD", "ATIVO"))[0][0] === "N", "switched off");
  await first.getByText("Desativada").waitFor();
  assert.deepEqual((await rows(t, "DD", "SENHA"))[0], ["pw1"], "the switch keeps the password");

  await list.getByRole("listitem", { name: "São João" }).getByRole("button", { name: "Remover loja" }).click();
  const confirm = page.getByRole("dialog", { name: "Remover loja" });
  await confirm.getByText('Remover a loja "São João"? O worker dela para imediatamente.').waitFor();
  await confirm.getByRole("button", { name: "Remover", exact: true }).click();
  await confirm.waitFor({ state: "detached" });
  await waitUntil(async () => (await rows(t, "DD", "IDCONTA")).length === 3, "row removed");
  assert.deepEqual((await rows(t, "DD", "IDCONTA")).flat(), ["default", "loja-centro", "loja-centro-2"]);
}));

test("OAuth and token panels follow the view; a failed store list keeps Adicionar loja disabled", withHarness({
  needs: ["/v1/settings/platforms"],
}, async (t) => {
  let failList = true;
  const page = await t.open({
    storage: { quintaro_sound_enabled: "false" },
    before: async (p) => {
      await catalogueSays(p, { MC: true, AA: true, BD: true });
      await answerView(p, "MC", { merchant_required: true, app_level_credentials: false, authorization_code_required: true });
      await answerView(p, "AA", {});
      await answerView(p, "BD", { merchant_required: false, app_level_credentials: true });
      await refuseStores(p, "BD", () => failList);
    },
  });
  await ready(page);

  // OAuth with self-service: every field, then an edit that leaves the secret empty
  let screen = await openPlatform(page, "MisterCheff");
  await screen.getByRole("button", { name: "Adicionar loja" }).click();
  let form = screen.getByRole("region", { name: "Nova loja" });
  await form.getByLabel("Nome da loja").fill("Totem");
  await form.getByLabel("ID da loja (merchant)").fill("m-1");
  await form.getByLabel("Código de autorização").fill("code-1");
  await form.getByLabel("ID do cliente (OAuth)").fill("cid-1");
  await form.getByLabel("Segredo do cliente (OAuth)").fill("sec-1");
  await form.getByLabel("Autoatendimento (mesa e comanda)").check();
  await form.getByRole("button", { name: "Salvar loja" }).click();
  await form.waitFor({ state: "detached" });
  await waitUntil(async () => (await rows(t, "MC", "IDCONTA")).length === 1, "MC saved");
  assert.deepEqual(await rows(t, "MC", "IDCONTA, IDLOJA, CLIENTID, CLIENTSECRET, AUTORIZATIONCODE, AUTOATENDIMENTO, ATIVO"),
    [["default", "m-1", "cid-1", "sec-1", "code-1", "S", "S"]]);
  await screen.getByText("merchant m-1").waitFor();
  await screen.getByRole("button", { name: "Editar loja" }).click();
  form = screen.getByRole("region", { name: "Editar Totem" });
  assert.equal(await form.getByLabel("Segredo do cliente (OAuth)").inputValue(), "");
  assert.equal(await form.getByLabel("Código de autorização").inputValue(), "");
  await form.getByLabel("Nome da loja").fill("Totem 2");
  await form.getByRole("button", { name: "Salvar loja" }).click();
  await form.waitFor({ state: "detached" });
  await waitUntil(async () => (await rows(t, "MC", "NOMELOJA"))[0][0] === "Totem 2", "MC renamed");
  assert.deepEqual(await rows(t, "MC", "CLIENTSECRET, AUTORIZATIONCODE"), [["sec-1", "code-1"]], "secrets kept");

  // token
  screen = await openPlatform(page, "Anota AI");
  await screen.getByRole("button", { name: "Adicionar loja" }).click();
  form = screen.getByRole("region", { name: "Nova loja" });
  assert.equal(await form.getByLabel("ID da loja (merchant)").count(), 0);
  await form.getByLabel("Nome da loja").fill("Loja AA");
  await form.getByLabel("Token JWT").fill(" jwt-1 ");
  await form.getByRole("button", { name: "Salvar loja" }).click();
  await screen.getByText("Token cadastrado").waitFor();
  assert.deepEqual(await rows(t, "AA", "IDCONTA, TOKENAA"), [["default", "jwt-1"]]);

  // application-level credentials and no merchant: neither field shows; a failed list blocks adding
  screen = await openPlatform(page, "Brendi");
  await screen.getByText("banco fora").waitFor();
  assert.equal(await screen.getByRole("button", { name: "Adicionar loja" }).isDisabled(), true);
  failList = false;
  await page.getByRole("navigation").getByRole("button", { name: "Pedidos" }).click();
  screen = await openPlatform(page, "Brendi");
  await screen.getByText("Nenhuma loja cadastrada. Clique em Adicionar loja para configurar a credencial.").waitFor();
  await screen.getByRole("button", { name: "Adicionar loja" }).click();
  form = screen.getByRole("region", { name: "Nova loja" });
  for (const label of ["ID da loja (merchant)", "ID do cliente (OAuth)", "Segredo do cliente (OAuth)", "Código de autorização"]) {
    assert.equal(await form.getByLabel(label).count(), 0, `${label} hidden`);
  }
  await form.getByLabel("Nome da loja").fill("Brendi 1");
  await form.getByRole("button", { name: "Salvar loja" }).click();
  await screen.getByText("sem credencial").waitFor();
  assert.deepEqual(await rows(t, "BD", "IDCONTA, COALESCE(CLIENTID, ''), COALESCE(CLIENTSECRET, '')"), [["default", "", ""]]);
}));

// The smallest screen the interface is used on.
const kSmall = { width: 1366, height: 768 };

test("at 1366x768 a platform the backend has no panel for shows the hint, not an error", withHarness({
  needs: ["/v1/settings/platforms"],
}, async (t) => {
  const asked = [];
  const page = await t.open({
    viewport: kSmall,
    storage: { quintaro_sound_enabled: "false" },
    before: async (p) => {
      await catalogueSays(p, { KT: false });
      p.on("request", (r) => new URL(r.url()).pathname.startsWith("/v1/settings/platforms/KT") && asked.push(r.url()));
    },
  });
  await ready(page);
  const screen = await openPlatform(page, "Keeta");
  await screen.getByText("A API já conhece esta plataforma no catálogo, mas ainda não há painel registrado no desktop. Para habilitar:", { exact: true }).waitFor();
  await screen.getByRole("heading", { name: "Keeta (KT)", exact: true }).waitFor();
  assert.equal(await screen.getByRole("button", { name: "Adicionar loja", exact: true }).count(), 0, "no form");
  assert.equal(await screen.getByText(/Falha ao carregar/).count(), 0);
  assert.deepEqual(asked, [], "nothing asked of a panel that does not exist");
}));

test("at 1366x768 a failed store list says why Adicionar loja is off and loads again on request", withHarness({
  needs: ["/v1/settings/platforms"],
}, async (t) => {
  let failList = true;
  const page = await t.open({
    viewport: kSmall,
    storage: { quintaro_sound_enabled: "false" },
    before: async (p) => {
      await catalogueSays(p, { BD: true });
      await answerView(p, "BD", { merchant_required: false, app_level_credentials: true });
      await refuseStores(p, "BD", () => failList);
    },
  });
  await ready(page);
  const screen = await openPlatform(page, "Brendi");
  const box = screen.getByRole("alert").filter({ hasText: "banco fora" });
  await box.waitFor();
  await box.getByText("Sem a lista de lojas, não é possível adicionar uma loja.", { exact: true }).waitFor();
  const add = screen.getByRole("button", { name: "Adicionar loja", exact: true });
  assert.equal(await add.isDisabled(), true);
  assert.equal(await add.getAttribute("title"), "Disponível quando a lista de lojas carregar.");

  failList = false;
  await box.getByRole("button", { name: "Tentar novamente", exact: true }).click();
  await screen.getByText("Nenhuma loja cadastrada. Clique em Adicionar loja para configurar a credencial.", { exact: true }).waitFor();
  await waitUntil(async () => !(await add.isDisabled()), "Adicionar loja enabled once the list loaded");
  assert.equal(await box.count(), 0);
  await add.click();
  await screen.getByRole("region", { name: "Nova loja" }).waitFor();
}));
