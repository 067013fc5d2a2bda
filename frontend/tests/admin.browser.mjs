// The administrative screen in Chromium against quintaro-headless on a seeded raw-order archive: paging,
// filters, the 400 ms search, the document dialog with copy and replay, the manual import and the clearing
// of the integration tables.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fixtures, waitUntil, withHarness } from "./support/quintaro.mjs";

const ready = (page) => page.getByText("Banco Conectado").waitFor({ timeout: 20000 });
const sqlText = (s) => `'${s.replace(/\\/g, "\\\\").replace(/'/g, "''")}'`;

const ifoodDoc = readFileSync(join(fixtures, "ifood", "delivery_benefits.json"), "utf8");
const ifoodId = JSON.parse(ifoodDoc).id;

// The two archive days: the day before yesterday and yesterday, so the backend's retention (30 days) at
// start keeps them whatever the date the tests run on.
const localDay = (daysAgo) => {
  const d = new Date(Date.now() - daysAgo * 86400000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};
const day1 = localDay(2);
const day2 = localDay(1);

// 51 archived documents: 40 of iFood, 11 of Delivery Direto, one minute apart on day1 and day2; the newest
// is a real iFood order.
function seedArchive() {
  const out = [];
  for (let n = 1; n <= 51; n++) {
    const day = n <= 30 ? day1 : day2;
    const time = `12:${String(n % 60).padStart(2, "0")}:00`;
    const platform = n < 40 ? "IF" : "DD";
    const id = n === 51 ? ifoodId : `ped-${n}`;
    const doc = n === 51 ? ifoodDoc : JSON.stringify({ id, n, cliente: `Cliente ${n}` });
    out.push(`INSERT INTO ifoodpedidosjson (COD, CODPEDIDO, DATAHORA, JSON, PLATAFORMA) VALUES (${n}, ${sqlText(id)}, '${day} ${time}', ${sqlText(doc)}, '${n === 51 ? "IF" : platform}');`);
  }
  const cols = "COD, CODPEDIDO, CODPEDIDOCURTO, PLATAFORMA, STATUS, CLIENTE, TIPOPEDIDO, TIPOATENDIMENTO, VALOR, PRODUTOS, SERVICO, DATAHORAPEDIDO, ETAPA, NUMTENTATIVAS";
  out.push(`INSERT INTO ifoodmovimento (${cols}) VALUES (900, 'live-1', '900', 'IF', 'P', 'Ana', 'ENTREGAR', 'E', 50, 45, 5, NOW(), 3, 0);`);
  out.push("INSERT INTO ifooddetmovimento (COD, CODMOV, NOME, VALOR, QUANT, TIPO, CODPAI) VALUES (901, 900, 'Pizza', 45, 1, 'X', 0);");
  out.push(`INSERT INTO ifoodmovimentoam (${cols}) VALUES (902, 'old-1', '902', 'IF', 'F', 'Bia', 'ENTREGAR', 'E', 50, 45, 5, NOW(), 3, 0);`);
  return out.join("\n");
}

async function openAdmin(page) {
  const logo = page.getByRole("button", { name: "Tavelo" });
  const entry = page.getByRole("navigation").getByRole("button", { name: "Administrativo" });
  // Five clicks count only 1 s apart or less; on a loaded machine a round may come too slow and is repeated.
  for (let round = 0; round < 5 && (await entry.count()) === 0; round++) {
    await logo.click({ clickCount: 5 });
    await entry.waitFor({ timeout: 3000 }).catch(() => {});
  }
  await entry.click();
  return page.getByRole("region", { name: "Administrativo" });
}

// The archive requests the page made, as their query objects.
function recordArchive(page) {
  const seen = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname === "/v1/admin/json-archive" && r.method() === "GET") seen.push(Object.fromEntries(u.searchParams));
  });
  return seen;
}

test("archive: paging, filters, the 400 ms search, the document, replay and import", withHarness({
  needs: ["/v1/admin/json-archive"],
  seed: seedArchive(),
}, async (t) => {
  let seen;
  const page = await t.open({
    storage: { quintaro_sound_enabled: "false" },
    before: async (p) => {
      await p.clock.install();
      seen = recordArchive(p);
    },
  });
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await ready(page);
  const screen = await openAdmin(page);
  const list = screen.getByRole("region", { name: "Histórico de JSONs" });
  const next = list.getByRole("button", { name: "Próximo →" });
  const prev = list.getByRole("button", { name: "← Anterior" });

  await list.getByText("Mostrando 25 de 51 registros").waitFor();
  assert.deepEqual(seen.at(-1), { limit: "25", offset: "0" });
  assert.equal(await prev.isDisabled(), true);
  await next.click();
  await list.getByRole("cell", { name: "26", exact: true }).waitFor();
  assert.equal(seen.at(-1).offset, "25");
  assert.equal(await next.isDisabled(), false, "51 rows: a third page");
  await next.click();
  await list.getByText("Mostrando 1 de 51 registros").waitFor();
  assert.equal(await next.isDisabled(), true);
  await prev.click();
  await list.getByText("Mostrando 25 de 51 registros").waitFor();

  // typing returns to page one at once; the text goes out 400 ms (page clock) after the last key
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
  const before = seen.length;
  await list.getByRole("searchbox", { name: "Buscar por cliente ou código do pedido" }).fill("Cliente 7");
  await waitUntil(() => seen.length > before, "the list asked again");
  await page.waitForTimeout(300);
  assert.deepEqual(seen.slice(before), [{ limit: "25", offset: "0" }], "back to page one without the text");
  await page.clock.runFor(399);
  await page.waitForTimeout(300);
  assert.equal(seen.length, before + 1, "nothing at 399 ms");
  await page.clock.runFor(1);
  await list.getByText(/^Mostrando \d+ de \d+ registros$/).filter({ hasNotText: "de 51" }).waitFor();
  assert.deepEqual(seen.at(-1), { search: "Cliente 7", limit: "25", offset: "0" });
  await page.clock.resume();
  await list.getByRole("searchbox").fill("");
  await list.getByText("Mostrando 25 de 51 registros").waitFor();

  // platform and period filters reach the request
  await list.getByRole("button", { name: "Filtrar por plataforma" }).click();
  await page.getByRole("menuitemradio", { name: "Delivery Direto (DD)" }).click();
  await list.getByText("Mostrando 11 de 11 registros").waitFor();
  assert.deepEqual(seen.at(-1), { plataforma: "DD", limit: "25", offset: "0" });
  await list.getByLabel("Dia final do período").fill(day1);
  await list.getByText("Nenhum registro encontrado.").waitFor();
  assert.deepEqual(seen.at(-1), { plataforma: "DD", to: `${day1}T23:59:59`, limit: "25", offset: "0" });
  await list.getByRole("button", { name: "Limpar período" }).click();
  await list.getByRole("button", { name: "Filtrar por plataforma" }).click();
  await page.getByRole("menuitemradio", { name: "Todas as plataformas" }).click();
  await list.getByLabel("Dia inicial do período").fill(day2);
  await list.getByText("Mostrando 21 de 21 registros").waitFor();
  assert.deepEqual(seen.at(-1), { from: `${day2}T00:00`, limit: "25", offset: "0" });

  // the newest document: shown as two-space JSON, copied, replayed
  await list.getByRole("row").filter({ hasText: ifoodId }).getByRole("button", { name: "Ver / Reimportar" }).click();
  const dialog = page.getByRole("dialog", { name: new RegExp(ifoodId) });
  const pre = dialog.getByLabel("JSON do pedido");
  await pre.getByText('"displayId": "4821"').waitFor();
  const shown = await pre.textContent();
  assert.equal(shown, JSON.stringify(JSON.parse(ifoodDoc), null, 2));
  await dialog.getByRole("button", { name: "Copiar" }).click();
  await page.getByText("JSON copiado").waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
  await dialog.getByRole("button", { name: "Reimportar pedido" }).click();
  await dialog.getByText("Passos executados").waitFor();
  await dialog.getByText("Verificação de duplicidade").waitFor();
  await page.getByText("Pedido reimportado com sucesso!").waitFor();
  await dialog.getByText("Importação concluída com sucesso").waitFor();
  assert.deepEqual(await t.query(`SELECT COUNT(*) FROM ifoodmovimento WHERE CODPEDIDO = ${sqlText(ifoodId)}`), [["1"]]);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // import: text that is not JSON sends nothing; another platform's JSON reaches the backend and fails there
  const posts = [];
  page.on("request", (r) => r.url().endsWith("/v1/admin/json-archive/import") && posts.push(r.postDataJSON()));
  await list.getByRole("button", { name: "Importar JSON" }).click();
  const imp = page.getByRole("dialog", { name: "Importar JSON manualmente" });
  const go = imp.getByRole("button", { name: "Importar pedido" });
  assert.equal(await go.isDisabled(), true);
  await imp.getByLabel("JSON do pedido").fill("{ isto não é json");
  await imp.getByLabel("Plataforma").selectOption("DD");
  await go.click();
  await page.getByText("O conteúdo colado não é um JSON válido.").waitFor();
  assert.equal(posts.length, 0);
  await imp.getByLabel("JSON do pedido").fill(ifoodDoc);
  await go.click();
  // refused before any step ran: the reason, and no list of steps
  await page.getByText("Import falhou").waitFor();
  await imp.getByRole("status").waitFor();
  assert.equal(await imp.getByText("Passos executados").count(), 0);
  assert.deepEqual(posts, [{ plataforma: "DD", json: ifoodDoc }]);
  await imp.getByRole("button", { name: "Fechar" }).click();
  await imp.waitFor({ state: "detached" });
}));

test("clearing empties the integration tables and refreshes the orders", withHarness({
  needs: ["/v1/admin/json-archive"],
  seed: seedArchive(),
}, async (t) => {
  const page = await t.open({ storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  let orderLists = 0;
  page.on("request", (r) => new URL(r.url()).pathname === "/v1/orders" && (orderLists += 1));
  const screen = await openAdmin(page);
  await screen.getByRole("button", { name: "Limpar todos os pedidos" }).click();
  const confirm = page.getByRole("dialog", { name: "Apagar todos os pedidos?" });
  await confirm.getByRole("button", { name: "Cancelar" }).click();
  await confirm.waitFor({ state: "detached" });
  assert.deepEqual(await t.query("SELECT COUNT(*) FROM ifoodmovimento"), [["1"]]);

  await screen.getByRole("button", { name: "Limpar todos os pedidos" }).click();
  const before = orderLists;
  await confirm.getByRole("button", { name: "Apagar tudo" }).click();
  await page.getByText("Tabelas limpas").waitFor();
  for (const table of ["ifoodmovimento", "ifooddetmovimento", "ifoodmovimentoam"]) {
    assert.deepEqual(await t.query(`SELECT COUNT(*) FROM ${table}`), [["0"]], table);
  }
  assert.deepEqual(await t.query("SELECT COUNT(*) FROM ifoodpedidosjson"), [["51"]], "the archive stays");
  await waitUntil(() => orderLists > before, "the order lists were asked again");
}));

test("at 1366x768 the archive search field is wide enough for its whole placeholder", withHarness({
  needs: ["/v1/admin/json-archive"],
}, async (t) => {
  const page = await t.open({ viewport: { width: 1366, height: 768 }, storage: { quintaro_sound_enabled: "false" } });
  await ready(page);
  const screen = await openAdmin(page);
  const search = screen.getByRole("searchbox", { name: "Buscar por cliente ou código do pedido", exact: true });
  await search.waitFor();
  await page.evaluate(() => document.fonts.ready);
  const fit = await search.evaluate((e) => {
    const cs = getComputedStyle(e);
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    return {
      text: ctx.measureText(e.placeholder).width,
      room: e.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight),
    };
  });
  assert.ok(fit.text <= fit.room, `placeholder ${fit.text.toFixed(0)} px in a field of ${fit.room.toFixed(0)} px`);
}));
