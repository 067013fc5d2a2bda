// The interface shell in Chromium against quintaro-headless: footer, live channel, sound, update watcher,
// hidden entry, close handshake and keyboard access. Each test has its own database, backend and browser.
import assert from "node:assert/strict";
import { test } from "node:test";
import { counters, waitUntil, withHarness } from "./support/quintaro.mjs";

const ready = (page) => page.getByText("Banco Conectado").waitFor({ timeout: 20000 });

// Holds the page's side of the WebSocket, connected to the real server, so a test can add frames.
async function liveRoute(page) {
  const sockets = [];
  await page.routeWebSocket(/\/ws$/, (ws) => {
    ws.connectToServer();
    sockets.push(ws);
  });
  return {
    sockets,
    send: (frame) => sockets.at(-1).send(typeof frame === "string" ? frame : JSON.stringify(frame)),
  };
}

test("footer shows the database, its host and the version", withHarness({}, async (t) => {
  const page = await t.open();
  await ready(page);
  const footer = page.locator("footer");
  await footer.getByText("Banco Conectado 127.0.0.1").waitFor();
  const version = await (await t.backend.api("/v1/version")).json();
  await footer.getByText(`Quintaro Zenta v${version.version}`).waitFor();
}));

test("new-order frames play once, not again within 7 s, and bad frames do nothing", withHarness({}, async (t) => {
  let live;
  const page = await t.open({
    before: async (p) => {
      await p.clock.install();
      live = await liveRoute(p);
    },
  });
  await ready(page);
  await page.locator("body").press("Shift"); // unlocks the audio as an operator's first key press would
  await page.waitForFunction(() => window.__q.contexts === 1);
  const plays = async () => {
    const c = await counters(page);
    return c.sourceStarts + c.mediaPlays;
  };
  live.send("not json");
  live.send({ kind: "new_order" });
  live.send({ type: "heartbeat" });
  live.send({ type: "new_order", order_id: "1" });
  await page.waitForFunction(() => window.__q.sourceStarts + window.__q.mediaPlays === 1);
  await page.clock.runFor(3000);
  live.send({ type: "new_order", order_id: "2" });
  await page.clock.runFor(3000);
  assert.equal(await plays(), 1, "a second announcement within 7 s is quiet");
  await page.clock.runFor(1500);
  live.send({ type: "new_order", order_id: "3" });
  await page.waitForFunction(() => window.__q.sourceStarts + window.__q.mediaPlays === 2);
  assert.equal((await counters(page)).sourceStarts, 2, "Web Audio plays once unlocked");
}));

test("without Web Audio and with play() refused, the unlock toast shows", withHarness({}, async (t) => {
  let live;
  const page = await t.open({ noAudioContext: true, rejectPlay: true, before: async (p) => (live = await liveRoute(p)) });
  await ready(page);
  await page.waitForFunction(() => true);
  await waitFor(() => live.sockets.length > 0, "the page's WebSocket", 20000);
  live.send({ type: "new_order" });
  await page.getByText("Para tocar o som no navegador, clique uma vez na tela para liberar o áudio.").waitFor();
  assert.equal((await counters(page)).mediaPlays, 1);
}));

test("the first key press makes the one audio context, the second none", withHarness({}, async (t) => {
  const page = await t.open();
  await ready(page);
  assert.equal((await counters(page)).contexts, 0);
  await page.keyboard.press("Shift");
  await page.keyboard.press("Shift");
  await page.mouse.click(700, 400);
  assert.equal((await counters(page)).contexts, 1);
}));

test("a refused WebSocket is retried after 1, 2, 4, 8 and 15 s", withHarness({}, async (t) => {
  let attempts = 0;
  const page = await t.open({
    before: async (p) => {
      // The page's time stands still from the start; only the test moves it.
      const t0 = Date.now();
      await p.clock.install({ time: t0 });
      await p.clock.pauseAt(t0 + 1000);
      await p.routeWebSocket(/\/ws$/, (ws) => {
        attempts += 1;
        ws.close({ code: 1011, reason: "refused" });
      });
    },
  });
  await ready(page);
  await waitFor(() => attempts === 1, "the first attempt");
  for (const [i, wait] of [1000, 2000, 4000, 8000, 15000, 15000].entries()) {
    await page.clock.runFor(wait - 50);
    await settle();
    assert.equal(attempts, i + 1, `no attempt before ${wait} ms`);
    await page.clock.runFor(50);
    await waitFor(() => attempts === i + 2, `attempt ${i + 2} after ${wait} ms`);
  }
}));

test("the live channel asks for the key and its own origin", withHarness({}, async (t) => {
  const sockets = [];
  const page = await t.open({ before: (p) => p.on("websocket", (ws) => sockets.push(ws)) });
  await ready(page);
  await waitFor(() => sockets.length > 0, "the page's WebSocket", 20000);
  await settle();
  assert.equal(sockets[0].isClosed(), false, "the page's own channel, key offered, stays open");
  assert.ok(!sockets[0].url().includes(t.backend.key), "the key is never in the address");

  // What a WebSocket opened by a page's script gets: "open", or "refused" when the upgrade is turned away.
  const attempt = (p, url, protocols) => p.evaluate(([u, ps]) => new Promise((res) => {
    const ws = ps ? new WebSocket(u, ps) : new WebSocket(u);
    ws.onopen = () => { res("open"); ws.close(); };
    ws.onclose = () => res("refused");
    setTimeout(() => res("no answer in 5 s"), 5000);
  }), [url, protocols]);
  const b64 = Buffer.from(t.backend.key).toString("base64url");
  const wsURL = `ws://127.0.0.1:${t.backend.port}/ws`;
  assert.equal(await attempt(page, wsURL, ["quintaro", `quintaro.key.${b64}`]), "open");
  assert.equal(await attempt(page, wsURL, null), "refused", "no key");
  assert.equal(await attempt(page, `${wsURL}?key=${t.backend.key}`, null), "refused", "key in the address");
  assert.equal(await attempt(page, wsURL, ["quintaro", "quintaro.key.d3Jvbmc"]), "refused", "wrong key");

  // A page served from another local port (a development server, another program) is refused even with the key.
  const { createServer } = await import("node:http");
  const other = createServer((_, res) => res.end("<!doctype html><title>other</title>"));
  await new Promise((r) => other.listen(0, "127.0.0.1", r));
  try {
    const foreign = await page.context().newPage();
    await foreign.goto(`http://localhost:${other.address().port}/`);
    assert.equal(await attempt(foreign, wsURL, ["quintaro", `quintaro.key.${b64}`]), "refused", "foreign origin");
  } finally {
    other.close();
  }
}));

async function settle() {
  await new Promise((r) => setTimeout(r, 150));
}

async function waitFor(cond, what, ms = 5000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test("five quick logo clicks add the administrative entry", withHarness({}, async (t) => {
  const page = await t.open({ before: (p) => p.clock.install() });
  await ready(page);
  const logo = page.getByRole("button", { name: "Tavelo" });
  const admin = page.getByRole("button", { name: "Administrativo" });
  // The page's clock stands still while clicking: a loaded machine cannot stretch the gaps past 1 s.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  for (let i = 0; i < 4; i++) await logo.click();
  assert.equal(await admin.count(), 0);
  await logo.click();
  await page.clock.resume();
  await page.getByText("Menu administrativo habilitado.").waitFor();
  await admin.click();
  await page.getByRole("heading", { name: "Administrativo" }).waitFor();
}));

test("the close dialog emits app:close-confirmed only on Fechar", withHarness({}, async (t) => {
  const page = await t.open();
  await ready(page);
  const dialog = page.getByRole("dialog", { name: "Fechar o Quintaro?" });
  await page.evaluate(() => window.__q.fire("app:close-requested"));
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.evaluate(() => window.__q.fire("app:close-requested"));
  await dialog.getByRole("button", { name: "Cancelar" }).click();
  assert.deepEqual((await counters(page)).emitted, []);
  await page.evaluate(() => window.__q.fire("app:close-requested"));
  await dialog.getByRole("button", { name: "Fechar" }).click();
  assert.deepEqual((await counters(page)).emitted, ["app:close-confirmed"]);
}));

test("header and side-bar actions are reached with Tab", withHarness({}, async (t) => {
  const page = await t.open();
  await ready(page);
  const wanted = [
    page.getByRole("button", { name: "Tavelo" }),
    page.getByRole("button", { name: "Pedidos" }),
    page.getByRole("button", { name: "Mesas/Comandas" }),
    page.getByRole("button", { name: "Plataformas" }),
    page.getByRole("button", { name: "Configurações" }),
    page.getByRole("searchbox", { name: "Buscar por cliente ou código do pedido" }),
    page.getByRole("switch", { name: "Aceite automático" }),
    page.getByRole("button", { name: "Ativar modo escuro" }),
    page.getByRole("button", { name: /^(Desativar|Ativar) som$/ }),
  ];
  for (const w of wanted) await w.waitFor();
  const reached = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    reached.push(await page.evaluate(() => document.activeElement?.getAttribute("aria-label") || document.activeElement?.textContent?.trim()));
  }
  for (const name of ["Tavelo", "Pedidos", "Mesas/Comandas", "Plataformas", "Configurações",
    "Buscar por cliente ou código do pedido", "Aceite automático", "Ativar modo escuro"]) {
    assert.ok(reached.includes(name), `${name} reached with Tab (got ${reached.join(" | ")})`);
  }
  await page.getByRole("button", { name: "Ativar modo escuro" }).click();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
  assert.equal(await page.evaluate(() => localStorage.getItem("quintaro-theme")), "dark");
  await page.getByRole("button", { name: "Ativar modo claro" }).waitFor();
  await page.getByRole("button", { name: "Plataformas" }).click();
  assert.equal(await page.getByRole("searchbox").count(), 0, "no search outside orders and tables");
}));

// The smallest screen the interface is used on.
const kSmall = { width: 1366, height: 768 };
const kNoKey = "Abra o endereço exibido pelo Quintaro ao iniciar.";

test("at 1366x768 a tab opened without the key says where to get it and shows no switch state", withHarness({}, async (t) => {
  const page = await t.open({ viewport: kSmall });
  await ready(page);
  await page.getByText("ATIVO", { exact: true }).waitFor(); // Setup.ini's default, read with the key

  // A new tab of the bare address, as a bookmark would open it: its session storage has no key.
  const bare = await page.context().newPage();
  await bare.goto(`${t.backend.base}/`);
  await bare.getByText(kNoKey, { exact: true }).waitFor({ timeout: 20000 });
  assert.equal(await bare.getByRole("switch").count(), 0, "no switch shows a state");
  assert.equal(await bare.getByText(/^(ATIVO|DESATIVADO)$/).count(), 0);
  assert.equal(await bare.getByRole("button", { name: /^(Ativar|Desativar) som$/ }).count(), 0);
  await bare.getByRole("button", { name: "Aceite automático", exact: true }).waitFor();
  assert.equal(await bare.getByRole("button", { name: "Aceite automático", exact: true }).isDisabled(), true);

  // The printed address pasted into that same tab hands the key over.
  await bare.goto(`${t.backend.base}/#key=${t.backend.key}`);
  await bare.getByText("ATIVO", { exact: true }).waitFor({ timeout: 20000 });
  await bare.getByRole("switch", { name: "Aceite automático", exact: true }).waitFor();
  assert.equal(await bare.getByText(kNoKey, { exact: true }).count(), 0);
  assert.equal(new URL(bare.url()).hash, "", "the key left the address bar");
}));

test("at 1366x768 the header search shows a focus ring when reached with Tab", withHarness({}, async (t) => {
  const page = await t.open({ viewport: kSmall });
  await ready(page);
  const search = page.getByRole("searchbox", { name: "Buscar por cliente ou código do pedido", exact: true });
  await search.waitFor();
  const ring = () => search.evaluate((e) => getComputedStyle(e.closest("label")).boxShadow);
  assert.equal(await ring(), "none", "no ring before the focus");
  for (let i = 0; i < 15 && !(await search.evaluate((e) => e === document.activeElement)); i++) await page.keyboard.press("Tab");
  assert.equal(await search.evaluate((e) => e === document.activeElement), true, "the search field reached with Tab");
  await waitUntil(async () => (await ring()) !== "none", "the field's frame shows a ring");
}));
