import { describe, expect, it } from "vitest";
import {
  archiveDate, archivePath, archivePlatformOptions, documentText, filterPlatformOptions, isJSONText, kNoFilters,
  nextDisabled, previousDisabled, previousOffset, readArchivePage, readReplayReply, resultBanner, showingText, stepLines,
} from "./archive";

const query = (path: string) => Object.fromEntries(new URL(path, "http://x").searchParams);

describe("archive request", () => {
  it.each([
    [{}, 0, { limit: "25", offset: "0" }],
    [{ plataforma: "DD", search: "  ana " }, 50, { plataforma: "DD", search: "ana", limit: "25", offset: "50" }],
    [{ search: "   " }, 0, { limit: "25", offset: "0" }],
    [{ fromDay: "2025-05-04" }, 0, { from: "2025-05-04T00:00", limit: "25", offset: "0" }],
    [{ toDay: "2025-05-04" }, 0, { to: "2025-05-04T23:59:59", limit: "25", offset: "0" }],
    [{ fromDay: "2025-05-01", fromTime: "08:30", toDay: "2025-05-04", toTime: "12:00" }, 25,
      { from: "2025-05-01T08:30", to: "2025-05-04T12:00:59", limit: "25", offset: "25" }],
    [{ fromDay: "2025-05-01", fromTime: "", toDay: "2025-05-04", toTime: "" }, 0,
      { from: "2025-05-01T00:00", to: "2025-05-04T23:59:59", limit: "25", offset: "0" }],
    [{ fromTime: "10:00", toTime: "11:00" }, 0, { limit: "25", offset: "0" }],
  ])("%j at %i -> %j", (f, offset, want) => {
    const path = archivePath({ ...kNoFilters, ...f }, offset);
    expect(path.startsWith("/v1/admin/json-archive?")).toBe(true);
    expect(query(path)).toEqual(want);
  });

  it("pages by 25", () => {
    expect(nextDisabled(25, 50, false)).toBe(true);
    expect(nextDisabled(25, 51, false)).toBe(false);
    expect(nextDisabled(0, 51, true)).toBe(true);
    expect(nextDisabled(0, 0, false)).toBe(true);
    expect(previousDisabled(0, false)).toBe(true);
    expect(previousDisabled(25, false)).toBe(false);
    expect(previousDisabled(25, true)).toBe(true);
    expect([previousOffset(50), previousOffset(10), previousOffset(0)]).toEqual([25, 0, 0]);
    expect(showingText(1, 51)).toBe("Mostrando 1 de 51 registros");
  });
});

describe("archive platforms", () => {
  it("lists 18 platforms without MeuPedido, in their order for the import and by name for the filter", () => {
    const opts = archivePlatformOptions();
    expect(opts).toHaveLength(18);
    expect(opts.some((o) => o.code === "MP")).toBe(false);
    expect(opts.slice(0, 3).map((o) => o.label)).toEqual(["iFood (IF)", "Tavelo Delivery (TD)", "VovAzuviviz (MCAI)"]);
    const byName = filterPlatformOptions().map((o) => o.code);
    expect(byName.slice(0, 4)).toEqual(["99", "AF", "AD", "AA"]);
    expect(byName.at(-1)).toBe("ZS");
    expect(new Set(byName).size).toBe(18);
  });
});

describe("answers and texts", () => {
  it("reads the page defensively", () => {
    expect(readArchivePage({ rows: null, total: 7 })).toEqual({ rows: [], total: 7 });
    expect(readArchivePage(null)).toEqual({ rows: [], total: 0 });
    const p = readArchivePage({ rows: [{ cod: 3, plataforma: "IF", cod_pedido: "a", data_hora: "t" }, { cod: "x" }], total: 9 });
    expect(p.rows.map((r) => r.cod)).toEqual([3]);
  });

  it("writes the document as two-space JSON, and a text document as it is", () => {
    expect(documentText({ a: [1, { b: "c" }] })).toBe('{\n  "a": [\n    1,\n    {\n      "b": "c"\n    }\n  ]\n}');
    expect(documentText("not json {")).toBe("not json {");
    expect(documentText(null)).toBe("null");
    expect(documentText(42)).toBe("42");
    expect([isJSONText('{"a":1}'), isJSONText("[]"), isJSONText("{a:1}"), isJSONText("")]).toEqual([true, true, false, false]);
  });

  it("formats the archive time with seconds", () => {
    expect(archiveDate("2025-05-04T13:22:10-03:00")).toMatch(/^04\/05\/2025 13:22:10$/);
    expect(archiveDate("")).toBe("");
    expect(archiveDate("ontem")).toBe("ontem");
  });

  it("tells a result by banner and steps", () => {
    const r = readReplayReply({
      plataforma: "IF", cod_pedido: "p1",
      result: { success: false, steps: [
        { action: "check_existing", status: "ok", message: "", duration_ms: 3 },
        { action: "parse", status: "error", message: "JSON de outra plataforma", duration_ms: 0 },
        { action: "custom", status: "skipped", message: "" },
      ] },
    });
    expect(resultBanner(r.result)).toBe("Importação falhou");
    expect(resultBanner({ ...r.result, error: "pedido já existe" })).toBe("pedido já existe");
    expect(resultBanner({ ...r.result, success: true })).toBe("Importação concluída com sucesso");
    expect(stepLines(r.result)).toEqual([
      { ok: true, label: "Verificação de duplicidade", duration: "3ms", message: "" },
      { ok: false, label: "Leitura do JSON", duration: "", message: "JSON de outra plataforma" },
      { ok: false, label: "custom", duration: "", message: "" },
    ]);
    expect(readReplayReply(null).result).toEqual({ success: false, error: "", steps: [] });
  });
});
