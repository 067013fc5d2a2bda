// The update watcher against quintaro-headless, whose /v1/update answers a route stands in for (the
// headless backend has no updater): blocking overlay, banner, side-bar button, modal and install.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withHarness } from "./support/quintaro.mjs";

// Serves /v1/update/status from `state.view` and /v1/update/install through `state.install(route)`.
async function fakeUpdater(page, state) {
  await page.route("**/v1/update/status", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(state.view) }));
  await page.route("**/v1/update/install", (route) => state.install(route));
}

async function liveRoute(page) {
  const sockets = [];
  await page.routeWebSocket(/\/ws$/, (ws) => {
    ws.connectToServer();
    sockets.push(ws);
  });
  return (frame) => sockets.at(-1).send(JSON.stringify(frame));
}

test("a forced update covers the database overlay", withHarness({ db: "none" }, async (t) => {
  const state = { view: { status: "idle", available: true, mode: "forced", latest: "9.9.9" } };
  const page = await t.open({ before: (p) => fakeUpdater(p, state) });
  await page.getByText("Sem conexão com o banco de dados").waitFor({ timeout: 20000 });
  const overlay = page.getByRole("dialog", { name: "Atualizando o Quintaro" });
  await overlay.getByText("Baixando a versão 9.9.9… 0%").waitFor();
  const topmost = await page.evaluate(() => {
    const el = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    return el?.closest('[role="dialog"]')?.getAttribute("aria-labelledby") ?? "";
  });
  assert.equal(topmost, "update-overlay-title", "the update overlay is on top");
  assert.equal(await page.getByRole("button", { name: /Atualização disponível/ }).count(), 0);
}));

test("a pending update: banner, side-bar button, modal, install and errors", withHarness({}, async (t) => {
  const state = { view: { status: "idle", available: true, mode: "optional", latest: "9.9.9" }, install: null };
  let send;
  const page = await t.open({
    before: async (p) => {
      await fakeUpdater(p, state);
      send = await liveRoute(p);
    },
  });
  await page.getByText("Banco Conectado").waitFor({ timeout: 20000 });
  await page.getByText("Nova versão 9.9.9 disponível.").waitFor();
  const side = page.getByRole("button", { name: "Atualização disponível: 9.9.9" });
  await side.waitFor();

  // dismissal holds until latest changes
  await page.getByRole("button", { name: "Dispensar aviso" }).click();
  await page.getByText("Nova versão 9.9.9 disponível.").waitFor({ state: "detached" });
  state.view = { ...state.view, latest: "9.9.10" };
  send({ type: "update" });
  await page.getByText("Nova versão 9.9.10 disponível.").waitFor();

  // the modal: Escape closes it, the button installs; a held install shows "Baixando…"; a failed one gives it back
  await page.getByRole("button", { name: "Atualização disponível: 9.9.10" }).click();
  const modal = page.getByRole("dialog", { name: "Nova versão disponível" });
  await modal.getByText("A versão 9.9.10 está pronta para instalar. O app reinicia sozinho ao final.").waitFor();
  await page.keyboard.press("Escape");
  await modal.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Ver" }).click();
  let release;
  state.install = (route) => new Promise((r) => (release = r)).then(() =>
    route.fulfill({ status: 400, contentType: "application/json", body: '{"error":"nenhuma atualização disponível"}' }));
  await modal.getByRole("button", { name: "Reiniciar e Atualizar" }).click();
  const busy = modal.getByRole("button", { name: "Baixando…" });
  await busy.waitFor();
  assert.equal(await busy.isDisabled(), true);
  release();
  await modal.getByRole("button", { name: "Reiniciar e Atualizar" }).waitFor();
  await page.getByText("nenhuma atualização disponível").waitFor();

  // an accepted install: the download blocks the page, then the failure comes back as a banner and a modal
  state.install = (route) => {
    state.view = { ...state.view, status: "downloading", download_progress: 40 };
    return route.fulfill({ status: 202, contentType: "application/json", body: '{"status":"accepted"}' });
  };
  await modal.getByRole("button", { name: "Reiniciar e Atualizar" }).click();
  await page.getByRole("dialog", { name: "Atualizando o Quintaro" }).getByText("Baixando a versão 9.9.10… 40%").waitFor();
  state.view = { ...state.view, status: "ready" };
  await page.getByText("Download concluído. Reiniciando em instantes…").waitFor();
  // the modal stayed open under the overlay and now tells the failure
  state.view = { ...state.view, status: "error", error: "" };
  await page.getByText("Falha ao atualizar o Quintaro.").waitFor();
  const failed = page.getByRole("dialog", { name: "Falha ao atualizar" });
  await failed.getByText("Não foi possível concluir a atualização.").waitFor();
  await failed.getByRole("button", { name: "Tentar novamente" }).waitFor();
  state.view = { ...state.view, error: "assinatura inválida" };
  await failed.getByRole("button", { name: "Fechar" }).click();
  await failed.waitFor({ state: "detached" });
  send({ type: "update" });
  await page.getByRole("button", { name: "Tentar de novo" }).click();
  await failed.getByText("assinatura inválida").waitFor();
}));

test("update answers that are not views keep the last view", withHarness({}, async (t) => {
  const state = { view: { status: "idle", available: true, latest: "9.9.9" } };
  let send;
  const page = await t.open({
    before: async (p) => {
      await fakeUpdater(p, state);
      send = await liveRoute(p);
    },
  });
  await page.getByText("Nova versão 9.9.9 disponível.").waitFor({ timeout: 20000 });
  state.view = [1, 2];
  send({ type: "update" });
  await page.route("**/v1/update/status", (route) => route.fulfill({ status: 500, body: "oops" }));
  send({ type: "update" });
  await new Promise((r) => setTimeout(r, 500));
  await page.getByText("Nova versão 9.9.9 disponível.").waitFor();
}));
