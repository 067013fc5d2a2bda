// The header's switches and the footer's platforms against quintaro-headless on its own database:
// automatic acceptance, the sound setting with its legacy entry, and the platform dots.
import assert from "node:assert/strict";
import { test } from "node:test";
import { counters, withHarness, waitUntil } from "./support/quintaro.mjs";

const ready = (page) => page.getByText("Banco Conectado").waitFor({ timeout: 20000 });

async function getSwitch(t, name) {
  const res = await t.backend.api(`/v1/settings/${name}`);
  assert.equal(res.status, 200);
  return (await res.json()).enabled;
}

test("automatic acceptance toggles through the API into Setup.ini; a failed PUT rolls back", withHarness({ needs: ["/v1/settings/auto-accept"] }, async (t) => {
  const page = await t.open();
  await ready(page);
  const sw = page.getByRole("switch", { name: "Aceite automático" });
  await page.getByText("ATIVO", { exact: true }).waitFor(); // Setup.ini's default
  assert.equal(await sw.getAttribute("aria-checked"), "true");

  await sw.click();
  await page.getByText("DESATIVADO", { exact: true }).waitFor();
  await waitUntil(async () => (await getSwitch(t, "auto-accept")) === false, "GET answers false");
  assert.match(t.backend.setupIni(), /^AceitarAutomatico=NAO$/m);

  let failed = 0;
  await page.route("**/v1/settings/auto-accept", (route) => {
    if (route.request().method() !== "PUT" || failed > 0) return route.fallback();
    failed += 1;
    return route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"disco cheio"}' });
  });
  await sw.click();
  await page.getByText("DESATIVADO", { exact: true }).waitFor();
  assert.equal(failed, 1);
  assert.equal(await sw.getAttribute("aria-checked"), "false");
  assert.equal(await getSwitch(t, "auto-accept"), false);

  await sw.click();
  await page.getByText("ATIVO", { exact: true }).waitFor();
  await waitUntil(async () => (await getSwitch(t, "auto-accept")) === true, "GET answers true");
  assert.match(t.backend.setupIni(), /^AceitarAutomatico=SIM$/m);
}));

test("the legacy sound entry 'false' turns the backend switch off once and goes", withHarness({ needs: ["/v1/settings/alarm-sound"] }, async (t) => {
  const puts = [];
  const page = await t.open({
    storage: { quintaro_sound_enabled: "false" },
    before: (p) => p.on("request", (r) => {
      if (r.method() === "PUT" && r.url().endsWith("/v1/settings/alarm-sound")) puts.push(r.postData());
    }),
  });
  await ready(page);
  await page.getByRole("button", { name: "Ativar som", exact: true }).waitFor();
  await page.waitForFunction(() => localStorage.getItem("quintaro_sound_enabled") === null);
  assert.equal(await getSwitch(t, "alarm-sound"), false);
  assert.match(t.backend.setupIni(), /^AlarmeSonoro=NAO$/m);
  await page.reload();
  await ready(page);
  await page.getByRole("button", { name: "Ativar som", exact: true }).waitFor();
  assert.deepEqual(puts, ['{"enabled":false}']);
}));

test("with the sound off nothing plays", withHarness({ needs: ["/v1/settings/alarm-sound"], setupIni: "[App]\nLogLevel=info\nAlarmeSonoro=NAO\n" }, async (t) => {
  const sockets = [];
  const page = await t.open({
    before: (p) => p.routeWebSocket(/\/ws$/, (ws) => {
      ws.connectToServer();
      sockets.push(ws);
    }),
  });
  await ready(page);
  await page.getByRole("button", { name: "Ativar som", exact: true }).waitFor();
  await page.keyboard.press("Shift");
  sockets.at(-1).send(JSON.stringify({ type: "new_order" }));
  await new Promise((r) => setTimeout(r, 500));
  const c = await counters(page);
  assert.equal(c.sourceStarts + c.mediaPlays, 0);
  assert.equal(c.contexts, 0, "no audio context while the sound is off");

  await page.getByRole("button", { name: "Ativar som", exact: true }).click();
  await page.getByRole("button", { name: "Desativar som", exact: true }).waitFor();
  await waitUntil(async () => (await getSwitch(t, "alarm-sound")) === true, "GET answers true");
}));

test("the footer shows an active account's platform waiting for its first poll", withHarness({
  seed: "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, NOMELOJA, ATIVO) VALUES ('DD', 'loja1', 'Loja 1', 'S');",
  env: { QUINTARO_ENABLED_PLATFORMS: "IF,DD" },
  needs: ["/v1/settings/platforms"],
}, async (t) => {
  const page = await t.open();
  await ready(page);
  const dot = page.locator("footer li", { hasText: "Delivery Direto" });
  await dot.waitFor();
  assert.equal(await dot.getAttribute("title"), "Aguardando primeiro polling");
}));

