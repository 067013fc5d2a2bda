import { describe, expect, it } from "vitest";
import {
  asUpdateView,
  bannerText,
  bannerVisible,
  isBlocking,
  isPending,
  keepInstalling,
  modalText,
  nextUpdateFetchDelay,
  overlayText,
  sideButtonTitle,
  type UpdateView,
} from "./update";

describe("update watcher", () => {
  // status × mode × available -> [blocking, pending]
  const statuses = ["idle", "downloading", "ready", "error", undefined];
  const modes = ["forced", "optional", undefined];
  const expected = (status: string | undefined, mode: string | undefined, available: boolean): [boolean, boolean] => {
    const blocking = status === "downloading" || status === "ready" || (mode === "forced" && available && status !== "error");
    return [blocking, available && !blocking];
  };
  for (const status of statuses) {
    for (const mode of modes) {
      for (const available of [true, false]) {
        it(`status ${status} mode ${mode} available ${available}`, () => {
          const v: UpdateView = { status, mode, available };
          expect([isBlocking(v), isPending(v)]).toEqual(expected(status, mode, available));
        });
      }
    }
  }

  it("spells out the cases that matter", () => {
    expect(isBlocking({ status: "error", mode: "forced", available: true })).toBe(false);
    expect(isPending({ status: "error", mode: "forced", available: true })).toBe(true);
    expect(isBlocking({ status: "idle", mode: "forced", available: true })).toBe(true);
    expect(isBlocking(null)).toBe(false);
    expect(isPending(null)).toBe(false);
  });

  it("fetches every second while downloading or ready, else every minute", () => {
    expect(nextUpdateFetchDelay({ status: "downloading" })).toBe(1000);
    expect(nextUpdateFetchDelay({ status: "ready" })).toBe(1000);
    expect(nextUpdateFetchDelay({ status: "idle" })).toBe(60000);
    expect(nextUpdateFetchDelay(null)).toBe(60000);
  });

  it("drops the installing flag when the status changes to anything but downloading or ready", () => {
    expect(keepInstalling(true, { status: "idle" }, { status: "downloading" })).toBe(true);
    expect(keepInstalling(true, { status: "downloading" }, { status: "ready" })).toBe(true);
    expect(keepInstalling(true, { status: "idle" }, { status: "idle" })).toBe(true);
    expect(keepInstalling(true, { status: "downloading" }, { status: "error" })).toBe(false);
    expect(keepInstalling(true, { status: "idle" }, { status: "error" })).toBe(false);
    expect(keepInstalling(false, { status: "idle" }, { status: "ready" })).toBe(false);
  });

  it("prints missing fields as nothing and a missing progress as 0", () => {
    expect(overlayText({ status: "downloading" }).text).toBe("Baixando a versão … 0%");
    expect(overlayText({ status: "downloading", latest: "2.1.0", download_progress: 42.4 }).text).toBe("Baixando a versão 2.1.0… 42%");
    expect(overlayText({ status: "ready" }).text).toBe("Download concluído. Reiniciando em instantes…");
    expect(sideButtonTitle({})).toBe("Atualização disponível");
    expect(sideButtonTitle({ latest: "2.1.0" })).toBe("Atualização disponível: 2.1.0");
    expect(bannerText({ latest: "2.1.0" })).toEqual({ text: "Nova versão 2.1.0 disponível.", action: "Ver" });
    expect(bannerText({ status: "error" })).toEqual({ text: "Falha ao atualizar o Quintaro.", action: "Tentar de novo" });
  });

  it("gives the modal's texts, with the error or its default and the installing label", () => {
    expect(modalText({ latest: "3.0" }, false)).toEqual({
      title: "Nova versão disponível",
      text: "A versão 3.0 está pronta para instalar. O app reinicia sozinho ao final.",
      action: "Reiniciar e Atualizar",
    });
    expect(modalText({ status: "error", error: "" }, false)).toEqual({
      title: "Falha ao atualizar",
      text: "Não foi possível concluir a atualização.",
      action: "Tentar novamente",
    });
    expect(modalText({ status: "error", error: "assinatura inválida" }, true).text).toBe("assinatura inválida");
    expect(modalText({ latest: "3.0" }, true).action).toBe("Baixando…");
  });

  it("keeps a dismissal until latest changes", () => {
    const v = { available: true, latest: "3.0" };
    expect(bannerVisible(v, null)).toBe(true);
    expect(bannerVisible(v, "3.0")).toBe(false);
    expect(bannerVisible({ ...v, latest: "3.1" }, "3.0")).toBe(true);
  });

  it("reads only objects as views", () => {
    expect(asUpdateView([1])).toBeNull();
    expect(asUpdateView("x")).toBeNull();
    expect(asUpdateView({ status: "idle" })).toEqual({ status: "idle" });
  });
});
