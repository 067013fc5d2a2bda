// The orders and tables screens in Chromium against quintaro-headless on a seeded database: cards, badges,
// filters, search, accept and import, removal, the new-order sound and the open tables.
import assert from "node:assert/strict";
import { test } from "node:test";
import { counters, waitUntil, withHarness } from "./support/quintaro.mjs";

const ready = (page) => page.getByText("Banco Conectado").waitFor({ timeout: 20000 });

// Placed ten minutes ago, in local time as the ERP writes it: the backend's age step archives an idle
// order at its first tick once it is 24 h old (a table order 8 h).
const pad = (n) => String(n).padStart(2, "0");
const placed = new Date(Date.now() - 10 * 60 * 1000);
const kPlaced = `${placed.getFullYear()}-${pad(placed.getMonth() + 1)}-${pad(placed.getDate())} ` +
  `${pad(placed.getHours())}:${pad(placed.getMinutes())}:${pad(placed.getSeconds())}`;

// One integration order; `over` sets columns by name.
function order(cod, over = {}, table = "ifoodmovimento") {
  const cols = {
    COD: cod, CODPEDIDO: `ped-${cod}`, CODPEDIDOCURTO: String(1000 + cod), PLATAFORMA: "IF", STATUS: "P",
    CLIENTE: `Cliente ${cod}`, TIPOPEDIDO: "ENTREGAR", TIPOATENDIMENTO: "E", VALOR: 50, PRODUTOS: 45, SERVICO: 5,
    DATAHORAPEDIDO: kPlaced, ETAPA: 3, NUMTENTATIVAS: 0, ...over,
  };
  const names = Object.keys(cols).map((c) => `\`${c}\``).join(", ");
  const values = Object.values(cols).map((v) => (v === null ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replace(/'/g, "''")}'`)).join(", ");
  return `INSERT INTO ${table} (${names}) VALUES (${values});`;
}

const line = (codmov, cod, nome, valor, extra = "") =>
  `INSERT INTO ifooddetmovimento (COD, CODMOV, NOME, VALOR, QUANT, TIPO, CODPAI${extra ? ", CODCARDAPIO" : ""}) VALUES (${cod}, ${codmov}, '${nome}', ${valor}, 1, 'X', 0${extra ? `, ${extra}` : ""});`;

async function playsNow(page) {
  const c = await counters(page);
  return c.sourceStarts + c.mediaPlays;
}

const card = (page, number) => page.getByRole("button", { name: new RegExp(`^#${number},`) });

test("cards, badges, filters, search and empty texts", withHarness({
  needs: ["/v1/orders"],
  seed: [
    order(1, { CLIENTE: "Ana" }),
    order(2, { CLIENTE: "Bruno", STATUS: "C" }),
    order(3, { CLIENTE: "Carla", TIPOATENDIMENTO: "M", MESA: 7 }),
    order(4, { CLIENTE: "Dora", STATUS: "R" }),
    line(1, 1, "Pizza", 45, "0"),
  ].join("\n"),
}, async (t) => {
  const page = await t.open({ storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  const orders = page.getByRole("region", { name: "Pedidos" });
  await card(orders, 1001).waitFor();
  await card(orders, 1002).waitFor();
  assert.equal(await card(orders, 1003).count(), 0, "table orders stay out of the orders screen");
  await orders.getByText("3 pedidos").waitFor();
  await page.getByRole("button", { name: /Pedidos.*1 pendentes/ }).waitFor();
  await page.getByRole("button", { name: /Mesas\/Comandas.*1 pendentes/ }).waitFor();

  // the newest order is selected first; a click selects another and its lines load
  await page.getByRole("heading", { name: "Dora" }).waitFor();
  assert.equal(await card(orders, 1004).getAttribute("aria-pressed"), "true");
  await card(orders, 1001).click();
  await page.getByRole("heading", { name: "Ana" }).waitFor();
  await page.getByText("Pizza").waitFor();

  await page.getByRole("searchbox").fill("bru");
  await orders.getByText("1 pedido", { exact: true }).waitFor();
  await page.getByRole("searchbox").fill("zzz");
  await orders.getByText("no filtro atual.").waitFor();
  await page.getByRole("searchbox").fill("");

  await orders.getByRole("button", { name: /Filtro de status/ }).click();
  await page.getByRole("menuitemradio", { name: "Pronto" }).click();
  await orders.getByText("Nenhum pedido com o filtro Pronto p/ retirada.").waitFor();
  await orders.getByRole("button", { name: "Ver 1 pendente aguardando aceite" }).click();
  await card(orders, 1001).waitFor();

  await page.getByRole("button", { name: /^Mesas\/Comandas/ }).click();
  const tables = page.getByRole("region", { name: "Mesas/Comandas" });
  await card(tables, 1003).waitFor();
  await tables.getByText("Mesa 7").first().waitFor();
}));

test("accepting a pending order releases it and archived or failed orders import again", withHarness({
  needs: ["/v1/orders", "POST /v1/erp/import/0"],
  seed: [
    order(1, { CLIENTE: "Ana" }),
    order(2, { CLIENTE: "Bia", STATUS: "A", NUMTENTATIVAS: 3, MSGETAPA: "produto sem cadastro" }),
    order(3, { CLIENTE: "Caio", STATUS: "F" }, "ifoodmovimentoam"),
  ].join("\n"),
}, async (t) => {
  const page = await t.open({ storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  const orders = page.getByRole("region", { name: "Pedidos" });
  await card(orders, 1001).click();
  await page.getByRole("button", { name: "Aceitar pedido" }).click();
  await page.getByText("Pedido enviado ao Tavelo para impressão.").waitFor();
  await page.getByText("Pedido #1001").waitFor();
  assert.deepEqual(await t.query("SELECT STATUS FROM ifoodmovimento WHERE COD = 1"), [["A"]]);

  await card(orders, 1002).click();
  await page.getByText("Não chegou ao caixa: produto sem cadastro (3 tentativas). O Tavelo parou de tentar.").first().waitFor();
  await page.getByRole("button", { name: "Importar novamente" }).click();
  await page.getByText("Pedido #1002").waitFor();
  assert.deepEqual(await t.query("SELECT STATUS, NUMTENTATIVAS FROM ifoodmovimento WHERE COD = 2"), [["A", "0"]]);

  // an archived concluded order without an ERP sale goes back to the live tables
  await orders.getByRole("button", { name: /Filtro de status/ }).click();
  await page.getByRole("menuitemradio", { name: "Concluído" }).click();
  await card(orders, 1003).click();
  await page.getByRole("button", { name: "Importar ao Tavelo" }).click();
  await page.getByText("Pedido #1003").waitFor();
  assert.deepEqual(await t.query("SELECT STATUS FROM ifoodmovimento WHERE COD = 3"), [["A"]]);
}));

test("removal by right press and by keyboard", withHarness({
  needs: ["/v1/orders"],
  seed: [order(1, { CLIENTE: "Ana" }), order(2, { CLIENTE: "Bia" }), line(1, 1, "Pizza", 45)].join("\n"),
}, async (t) => {
  const page = await t.open({ storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  const orders = page.getByRole("region", { name: "Pedidos" });
  await card(orders, 1001).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Excluir da lista" }).click();
  const confirm = page.getByRole("dialog", { name: "Excluir o pedido #1001?" });
  await confirm.getByRole("button", { name: "Excluir" }).click();
  await page.getByText("Pedido excluído da lista.").first().waitFor();
  await card(orders, 1001).waitFor({ state: "detached" });
  assert.deepEqual(await t.query("SELECT COUNT(*) FROM ifoodmovimento WHERE COD = 1"), [["0"]]);
  assert.deepEqual(await t.query("SELECT COUNT(*) FROM ifooddetmovimento WHERE CODMOV = 1"), [["0"]]);

  await card(orders, 1002).focus();
  await page.keyboard.press("Shift+F10");
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Excluir o pedido #1002?" }).getByRole("button", { name: "Excluir" }).click();
  await card(orders, 1002).waitFor({ state: "detached" });
  assert.deepEqual(await t.query("SELECT COUNT(*) FROM ifoodmovimento"), [["0"]]);
}));

test("sound: a pending order repeats every 10 s, a new announced order plays once", withHarness({
  needs: ["/v1/orders"],
  seed: order(1),
}, async (t) => {
  const sockets = [];
  const page = await t.open({
    before: async (p) => {
      await p.clock.install();
      await p.routeWebSocket(/\/ws$/, (ws) => {
        ws.connectToServer();
        sockets.push(ws);
      });
    },
  });
  await ready(page);
  await page.keyboard.press("Shift");
  await card(page, 1001).waitFor();
  const base = await playsNow(page);
  await page.clock.runFor(10_000);
  await page.waitForFunction((n) => window.__q.sourceStarts + window.__q.mediaPlays >= n + 1, base);
  await t.db.exec("UPDATE ifoodmovimento SET STATUS = 'A' WHERE COD = 1;");
  const emptied = page.waitForResponse(async (r) => {
    const u = new URL(r.url());
    return u.pathname === "/v1/orders" && u.searchParams.get("status") === "P" && ["null", "[]"].includes((await r.text()).trim());
  });
  await page.clock.runFor(15_000); // the pending list refreshes and empties
  await emptied;
  await page.waitForTimeout(300);
  const afterStop = await playsNow(page);
  await page.clock.runFor(20_000);
  await page.waitForTimeout(300);
  assert.equal(await playsNow(page), afterStop, "no repetition once nothing is pending");

  await t.db.exec(order(2, { STATUS: "A" }));
  sockets.at(-1).send(JSON.stringify({ type: "new_order" }));
  await card(page, 1002).waitFor();
  await page.clock.runFor(3000);
  await page.waitForFunction((n) => window.__q.sourceStarts + window.__q.mediaPlays >= n, afterStop + 1);
  await page.waitForTimeout(300);
  assert.equal(await playsNow(page), afterStop + 1, "announced and listed: one sound");
}));

test("tables: an open table keeps a preparing order listed until its sale closes", withHarness({
  needs: ["/v1/orders"],
  seed: [
    order(1, { CLIENTE: "Mesa Ana", STATUS: "C", TIPOATENDIMENTO: "M", MESA: 2 }),
    order(2, { CLIENTE: "Mesa Bia", STATUS: "P", TIPOATENDIMENTO: "M", MESA: 10 }),
    "INSERT INTO movimento (COD, CODPEDIDOIFOOD, ABERTO) VALUES (1, 'ped-1', 'S');",
  ].join("\n"),
}, async (t) => {
  const page = await t.open({ storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  await page.getByRole("button", { name: /^Mesas\/Comandas/ }).click();
  const tables = page.getByRole("region", { name: "Mesas/Comandas" });
  await card(tables, 1001).waitFor();
  await tables.getByRole("button", { name: /Filtro de mesa/ }).click();
  const items = await page.getByRole("menuitemradio").allTextContents();
  assert.deepEqual(items, ["Todas", "Mesa 2", "Mesa 10"]);
  await page.getByRole("menuitemradio", { name: "Mesa 2" }).click();
  await card(tables, 1002).waitFor({ state: "detached" });

  await tables.getByRole("button", { name: /Filtro de status/ }).click();
  await page.getByRole("menuitemradio", { name: "Preparando" }).click();
  await tables.getByRole("button", { name: "Ver 1 pendente aguardando aceite" }).waitFor();

  await t.db.exec("UPDATE movimento SET ABERTO = 'N' WHERE COD = 1;");
  await tables.getByRole("button", { name: "Ver 1 pendente aguardando aceite" }).click();
  await card(tables, 1001).waitFor({ state: "detached", timeout: 20000 });
  await tables.getByRole("button", { name: "Filtro de mesa: Todas" }).waitFor();
}));

// The smallest screen the interface is used on.
const kSmall = { width: 1366, height: 768 };
const lines = (codmov, n, who) =>
  Array.from({ length: n }, (_, i) => line(codmov, codmov * 100 + i, `Item ${i + 1} de ${who}`, 3)).join("\n");

test("at 1366x768 a newly picked order opens at its top, not where the last one was scrolled", withHarness({
  needs: ["/v1/orders"],
  seed: [
    order(1, { CLIENTE: "Ana", OBS: "Sem cebola" }), lines(1, 14, "Ana"),
    order(2, { CLIENTE: "Bruno", OBS: "Troco para 100" }), lines(2, 14, "Bruno"),
  ].join("\n"),
}, async (t) => {
  const page = await t.open({ viewport: kSmall, storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  const orders = page.getByRole("region", { name: "Pedidos" });
  const detail = page.getByRole("region", { name: "Detalhe do pedido", exact: true });
  const scrollTop = () => detail.evaluate((e) => e.scrollTop);
  // Bruno's detail is loaded first, so that coming back to it draws it whole at once.
  await card(orders, 1002).click();
  await detail.getByText("Item 14 de Bruno", { exact: true }).waitFor();
  await card(orders, 1001).click();
  await detail.getByText("Item 14 de Ana", { exact: true }).waitFor();
  await detail.getByRole("region", { name: "Pagamento", exact: true }).scrollIntoViewIfNeeded();
  await waitUntil(async () => (await scrollTop()) > 0, "Ana's detail scrolled down to its payments");

  await card(orders, 1002).click();
  await detail.getByRole("heading", { name: "Bruno", exact: true }).waitFor();
  await detail.getByText("Item 14 de Bruno", { exact: true }).waitFor();
  assert.equal(await scrollTop(), 0, "Bruno's detail starts at its header");
  const [pane, header] = [await detail.boundingBox(), await detail.getByRole("heading", { name: "Bruno", exact: true }).boundingBox()];
  assert.ok(header.y >= pane.y && header.y + header.height <= pane.y + pane.height, "the customer's name is on screen");
}));

test("at 1366x768 the empty-list texts sit right under the filter", withHarness({
  needs: ["/v1/orders"],
  seed: order(1, { CLIENTE: "Ana", STATUS: "C" }),
}, async (t) => {
  const page = await t.open({ viewport: kSmall, storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  const below = async (region, filterName, text) => {
    const filter = await region.getByRole("button", { name: filterName, exact: true }).boundingBox();
    const empty = await region.getByText(text, { exact: true }).boundingBox();
    const gap = empty.y - (filter.y + filter.height);
    assert.ok(gap >= 0 && gap < 80, `"${text}" ${gap} px under its filter`);
  };
  const orders = page.getByRole("region", { name: "Pedidos" });
  await card(orders, 1001).waitFor();
  await orders.getByRole("button", { name: "Filtro de status: Todos", exact: true }).click();
  await page.getByRole("menuitemradio", { name: "Pronto", exact: true }).click();
  await orders.getByText("Nenhum pedido com o filtro Pronto p/ retirada.", { exact: true }).waitFor();
  await below(orders, "Filtro de status: Pronto", "Nenhum pedido com o filtro Pronto p/ retirada.");

  await page.getByRole("navigation").getByRole("button", { name: "Mesas/Comandas", exact: true }).click();
  const tables = page.getByRole("region", { name: "Mesas/Comandas" });
  await tables.getByText("Nenhuma mesa ou comanda ativa.", { exact: true }).waitFor();
  await below(tables, "Filtro de status: Todos", "Nenhuma mesa ou comanda ativa.");
}));

test("at 1366x768 the tables screen's two filters carry captions and the side-bar icon keeps its width beside a badge", withHarness({
  needs: ["/v1/orders"],
  seed: [
    order(1, { CLIENTE: "Ana", TIPOATENDIMENTO: "M", MESA: 7 }),
    order(2, { CLIENTE: "Bia", TIPOATENDIMENTO: "M", MESA: 9 }),
  ].join("\n"),
}, async (t) => {
  const page = await t.open({ viewport: kSmall, storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  const nav = page.getByRole("navigation");
  const withBadge = nav.getByRole("button", { name: "Mesas/Comandas 2 pendentes", exact: true });
  await withBadge.waitFor();
  const width = async (button) => (await button.locator("svg").boundingBox()).width;
  const plain = await width(nav.getByRole("button", { name: "Plataformas", exact: true }));
  assert.equal(await width(withBadge), plain, "the icon beside the badge is as wide as the others");
  const label = withBadge.getByText("Mesas/Comandas", { exact: true });
  assert.equal(await label.evaluate((e) => e.scrollWidth <= e.clientWidth), true, "the name is whole beside the badge");

  await withBadge.click();
  const tables = page.getByRole("region", { name: "Mesas/Comandas" });
  await card(tables, 1001).waitFor();
  for (const [caption, name] of [["Status", "Filtro de status: Todos"], ["Mesa", "Filtro de mesa: Todas"]]) {
    const text = tables.getByText(caption, { exact: true });
    await text.waitFor();
    const [c, b] = [await text.boundingBox(), await tables.getByRole("button", { name, exact: true }).boundingBox()];
    assert.ok(c.x + c.width <= b.x && Math.abs(c.y + c.height / 2 - (b.y + b.height / 2)) < 6, `"${caption}" stands before its button`);
  }
}));
