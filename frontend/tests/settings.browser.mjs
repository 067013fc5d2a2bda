// The settings screen in Chromium against quintaro-headless: five switches by role and name, the two own
// switches read on opening and sent without waiting, a failed PUT leaving the switch flipped.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withHarness, waitUntil } from "./support/quintaro.mjs";

const ready = (page) => page.getByText("Banco Conectado").waitFor({ timeout: 20000 });


const kSetup = "[App]\nLogLevel=info\nAceitarAutomatico=SIM\nAlarmeSonoro=NAO\nRotearAgendamento=SIM\nExibirPedidosNaLoja=NAO\n";

test("five switches; the own two read on opening, written without rollback", withHarness({
  needs: ["/v1/settings/scheduling-routing", "/v1/settings/customer-order-count"],
  setupIni: kSetup,
}, async (t) => {
  const gets = { "scheduling-routing": 0, "customer-order-count": 0 };
  const page = await t.open({
    before: (p) => p.on("request", (r) => {
      const m = /\/v1\/settings\/(scheduling-routing|customer-order-count)$/.exec(new URL(r.url()).pathname);
      if (m && r.method() === "GET") gets[m[1]] += 1;
    }),
  });
  await ready(page);
  const nav = page.getByRole("navigation");
  await nav.getByRole("button", { name: "Configurações" }).click();
  const screen = page.getByRole("region", { name: "Configurações" });
  await screen.getByText("Preferências gerais do Quintaro neste terminal.").waitFor();
  const sw = (name) => screen.getByRole("switch", { name, exact: true });
  const names = ["Aceite automático", "Notificação sonora", "Modo escuro", "Rotear pedidos agendados", "iFood: pedidos do cliente na loja"];
  // A switch shows a state only once it was read.
  await waitUntil(async () => (await screen.getByRole("switch").count()) === names.length, "every switch read");
  assert.deepEqual(await screen.getByRole("switch").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label"))), names);

  await waitUntil(async () => (await sw("Rotear pedidos agendados").getAttribute("aria-checked")) === "true", "routing read on opening");
  assert.equal(await sw("iFood: pedidos do cliente na loja").getAttribute("aria-checked"), "false");
  assert.equal(await sw("Aceite automático").getAttribute("aria-checked"), "true");
  assert.equal(await sw("Notificação sonora").getAttribute("aria-checked"), "false");
  assert.deepEqual(gets, { "scheduling-routing": 1, "customer-order-count": 1 });

  await sw("iFood: pedidos do cliente na loja").click();
  assert.equal(await sw("iFood: pedidos do cliente na loja").getAttribute("aria-checked"), "true");
  await waitUntil(() => /^ExibirPedidosNaLoja=SIM$/m.test(t.backend.setupIni()), "order count written");

  // the backend down for this PUT: the switch stays as flipped
  await page.route("**/v1/settings/scheduling-routing", (route) => (route.request().method() === "PUT" ? route.abort() : route.fallback()));
  await sw("Rotear pedidos agendados").click();
  await page.waitForTimeout(500);
  assert.equal(await sw("Rotear pedidos agendados").getAttribute("aria-checked"), "false");
  assert.match(t.backend.setupIni(), /^RotearAgendamento=SIM$/m);

  // opening the screen again reads both afresh
  await nav.getByRole("button", { name: "Pedidos" }).click();
  await nav.getByRole("button", { name: "Configurações" }).click();
  await waitUntil(async () => (await sw("Rotear pedidos agendados").getAttribute("aria-checked")) === "true", "read again");
  assert.deepEqual(gets, { "scheduling-routing": 2, "customer-order-count": 2 });
  assert.equal(await sw("iFood: pedidos do cliente na loja").getAttribute("aria-checked"), "true");

  await sw("Modo escuro").click();
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
  await sw("Aceite automático").click();
  await page.getByText("DESATIVADO", { exact: true }).waitFor();
  await waitUntil(() => /^AceitarAutomatico=NAO$/m.test(t.backend.setupIni()), "shared switch written");
}));
