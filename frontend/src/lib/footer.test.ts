import { describe, expect, it } from "vitest";
import { activeCodes, asHealthList, databaseText, footerDots } from "./footer";

describe("footer", () => {
  it("shows the database state and host", () => {
    expect(databaseText(null)).toBe("Banco ...");
    expect(databaseText({ status: "ok", mysql_connected: true, mysql_host: "10.0.0.2" })).toBe("Banco Conectado 10.0.0.2");
    expect(databaseText({ status: "ok", mysql_connected: false })).toBe("Banco Sem conexão");
  });

  it("orders active catalogue codes first, then the rest of the health list, each once", () => {
    const dots = footerDots(["if", "AA"], [
      { platform: "DM", state: "ok", last_seen: "2025-05-04 13:22:10" },
      { platform: "IF", state: "ok", last_seen: "2025-05-04 13:22:00" },
      { platform: "dm", state: "error" },
    ]);
    expect(dots.map((d) => [d.code, d.name, d.state])).toEqual([
      ["IF", "iFood", "ok"],
      ["AA", "Anota AI", "waiting"],
      ["DM", "Delivery Much", "ok"],
    ]);
    expect(footerDots([], [])).toEqual([]);
  });

  it.each([
    [undefined, "waiting", "Aguardando primeiro polling"],
    [{ state: "waiting", last_seen: "x" }, "waiting", "Aguardando primeiro polling"],
    [{ state: "ok", last_seen: "2025-05-04 13:22:10" }, "ok", "Último polling: 2025-05-04 13:22:10"],
    [{ state: "degraded", last_seen: "", last_error: "" }, "warning",
      "Instável, alguma loja em erro. sem detalhe. Último polling com sucesso: nenhum"],
    [{ state: "degraded", last_seen: "t1", last_error: "loja 2 fora" }, "warning",
      "Instável, alguma loja em erro. loja 2 fora. Último polling com sucesso: t1"],
    [{ state: "down" }, "error", "Erro: falha no polling. Último polling com sucesso: nenhum"],
    [{ state: "error", last_seen: "t2", last_error: "401" }, "error", "Erro: 401. Último polling com sucesso: t2"],
  ])("health %j -> %s", (h, state, tooltip) => {
    const [d] = footerDots(["IF"], h ? [{ platform: "IF", ...h }] : []);
    expect([d.state, d.tooltip]).toEqual([state, tooltip]);
  });

  it("reads malformed answers as empty", () => {
    expect(asHealthList({ platform: "IF" })).toEqual([]);
    expect(asHealthList([null, 3, { platform: "IF" }])).toEqual([{ platform: "IF" }]);
    expect(activeCodes({})).toEqual([]);
    expect(activeCodes("nope")).toBeNull();
    expect(activeCodes({ platforms: [{ code: "IF", active: true }, { code: "DD", active: false }, null] })).toEqual(["IF"]);
  });
});
