import { describe, expect, it } from "vitest";
import { actionButton, deliveryLabel, displayState, formatPhone, importFailureText, numericCod, tableLabel, toOrderView, type IntegrationOrder } from "./view";
import { buildLineTree } from "./tree";
import { arrival, badgeCounts, countText, effectiveGroup, emptyOrdersText, ordersPath, pendingButtonText, reselect, searchOrders, shownTableOrders, tableGroups, tableOrders } from "./list";

const order = (o: IntegrationOrder) => toOrderView({ cod: 1, cod_pedido: "ABC", status: "P", ...o }, () => new Date(0));

describe("order record", () => {
  it.each([
    ["VP", "ready"], ["FF", "completed"], ["", "pending"], ["ZZ", "pending"], ["p", "pending"], ["i", "accepted"],
    ["E", "preparing"], ["D", "delivering"], ["R", "cancelled"], ["CANSOLICITADO", "cancelled_erp"], [undefined, "pending"],
  ])("status %j -> %s", (s, state) => {
    expect(displayState(s)).toBe(state);
  });

  it.each([
    [{ tipo_pedido: "RETIRAR-TOTEM", tipo_atendimento: "A" }, "Vem Buscar Agendado (Totem)"],
    [{ tipo_pedido: "retirar" }, "Vem Buscar"],
    [{ tipo_pedido: "LOCAL", datahora_entrega: "2025-05-04 20:00:00" }, "Consumo na Loja Agendado"],
    [{ tipo_pedido: "LOCAL-TOTEM" }, "Consumo na Loja (Totem)"],
    [{ tipo_pedido: "DELIVERY" }, "Entrega"],
    [{ tipo_pedido: "", tipo_atendimento: "a" }, "Entrega Agendada"],
  ])("delivery label %j -> %s", (o, label) => {
    expect(deliveryLabel(o)).toBe(label);
  });

  it.each([
    [{ tipo_pedido: "MESA 12" }, "Mesa 12"],
    [{ tipo_pedido: " comanda 7 " }, "Comanda 7"],
    [{ tipo_pedido: "MESANINO" }, undefined],
    [{ tipo_atendimento: "CM", mesa: 4, comanda: 9 }, "Mesa 4 · Comanda 9"],
    [{ tipo_atendimento: "CM", mesa: 4 }, "Mesa 4"],
    [{ tipo_atendimento: "CM", comanda: 9 }, "Comanda 9"],
    [{ tipo_atendimento: "CM" }, "Comanda na mesa"],
    [{ tipo_atendimento: "M", mesa: 2 }, "Mesa 2"],
    [{ tipo_atendimento: "M" }, "Mesa"],
    [{ tipo_atendimento: "C", comanda: 3 }, "Comanda 3"],
    [{ tipo_atendimento: "C" }, "Comanda"],
    [{ tipo_atendimento: "E", mesa: 2 }, undefined],
  ])("table label %j -> %s", (o, label) => {
    expect(tableLabel(o)).toBe(label);
  });

  it("groups by table, then tab, then label, and uses the label as delivery type", () => {
    expect(order({ tipo_atendimento: "CM", mesa: 4, comanda: 9 }).mesaGroup).toBe("Mesa 4");
    expect(order({ tipo_atendimento: "C", comanda: 3 }).mesaGroup).toBe("Comanda 3");
    expect(order({ tipo_atendimento: "CM" }).mesaGroup).toBe("Comanda na mesa");
    expect(order({ tipo_atendimento: "M", mesa: 2 }).deliveryType).toBe("Mesa 2");
    expect(order({}).mesaGroup).toBeUndefined();
  });

  it.each([
    ["11", "987654321", "(11) 98765-4321"],
    ["", "5511987654321", "+55 (11) 98765-4321"],
    ["(11)", "9.8765-4321", "(11) 98765-4321"],
    ["", "", "—"],
    [undefined, "abc", "—"],
    ["", "87654321", "87654321"],
    ["", "987654321", "98765-4321"],
    ["11", "87654321", "(11) 8765-4321"],
  ])("phone %j %j -> %s", (ddd, fone, phone) => {
    expect(formatPhone(ddd, fone)).toBe(phone);
  });

  it.each([
    [1, "", "Não chegou ao caixa (1 tentativa)."],
    [2, "timeout", "Não chegou ao caixa: timeout (2 tentativas)."],
    [3, "sem produto", "Não chegou ao caixa: sem produto (3 tentativas). O Tavelo parou de tentar."],
  ])("failure text for %d attempts", (attempts, message, t) => {
    expect(importFailureText({ attempts, message })).toBe(t);
  });

  it("maps the integration order's fields", () => {
    const v = order({
      cod: 42, cod_pedido: "LONG", cod_pedido_curto: "7", cliente: "", plataforma: "IF", status: "A", num_tentativas: 1, msg_etapa: "  ",
      cidade: "Recife", uf: "PE", compl: " ", referencia: " perto ", valor: 50, desconto: 5, servico: 8, taxas: 2, produtos: null,
      datahora_pedido: "2025-05-04 13:22:10",
    });
    expect(v).toMatchObject({
      id: "42", orderNumber: "#7", platform: "iFood", platformRaw: "if", status: "accepted",
      customer: { name: "Cliente", phone: "—", address: { city: "Recife - PE", neighborhood: "—", reference: "perto" } },
      payment: { subTotal: 50, deliveryFee: 6, fee: 2, discount: 5, total: 45 },
      items: [{ name: "Pedido #7", quantity: 1, unitPrice: 50, totalPrice: 50 }],
      importFailure: { message: "", attempts: 1 },
    });
    expect(v.customer.address.complement).toBeUndefined();
    expect(v.timestamp.getHours()).toBe(13);
    expect(order({ cod_pedido_curto: "" }).orderNumber).toBe("#ABC");
    expect(order({ status: "P", num_tentativas: 2 }).importFailure).toBeUndefined();
  });
});

describe("line tree", () => {
  it("nests by parent, keeps a missing parent's line as a root and counts quantity 0 as 1", () => {
    const tree = buildLineTree([
      { cod: 1, nome: "Pizza", valor: 60, quant: 2, tipo: "X", cod_pai: 0 },
      { cod: 2, nome: " Borda ", valor: 5, quant: 0, tipo: "D", cod_pai: 1, cod_cardapio: 77, nome_tavelo: "BORDA" },
      { cod: 3, nome: "", valor: 4, quant: 1, cod_pai: 99, cod_cardapio: "" },
      { cod: 4, nome: "Refri", valor: 8, quant: 1, tipo: "x", cod_pai: 1 },
    ]);
    expect(tree.map((n) => n.id)).toEqual(["det-1", "det-3"]);
    expect(tree[0]).toMatchObject({ name: "Pizza", unitPrice: 30, codeMissing: false, lineKind: "X" });
    expect(tree[0].children.map((n) => [n.name, n.quantity, n.unitPrice, n.code, n.codeMissing])).toEqual([
      ["Borda", 1, 5, "77", false],
      ["Refri", 1, 8, undefined, true],
    ]);
    expect(tree[1]).toMatchObject({ name: "Item", codeMissing: true });
    expect(buildLineTree(null)).toEqual([]);
  });
});

describe("action button", () => {
  it.each([
    [{ status: "P" }, false, "Aceitar pedido", true],
    [{ status: "P" }, true, "Enviando...", false],
    [{ status: "CANSOLICITADO" }, false, "Importar novamente", true],
    [{ status: "A", num_tentativas: 3 }, false, "Importar novamente", true],
    [{ status: "F", sem_venda_erp: true }, false, "Importar ao Tavelo", true],
    [{ status: "F" }, false, "Concluído", false],
    [{ status: "R" }, false, "Cancelado", false],
    [{ status: "C" }, false, "Já aceito", false],
    [{ status: "P", cod: "abc" }, false, "Aceitar pedido", false],
    [{ status: "P", cod: 0 }, false, "Aceitar pedido", false],
  ])("%j running=%s -> %s", (o, running, label, enabled) => {
    const b = actionButton(order(o as IntegrationOrder), running);
    expect([b.label, b.enabled]).toEqual([label, enabled]);
  });

  it("reads only whole numbers from 1 as CODs", () => {
    expect(["1", "42", "0", "-1", "1.5", "", "x"].map(numericCod)).toEqual([1, 42, null, null, null, null, null]);
  });
});

describe("lists", () => {
  const a = order({ cod: 1, cliente: "Ana", cod_pedido_curto: "101" });
  const b = order({ cod: 2, cliente: "Bruno", cod_pedido_curto: "202", tipo_atendimento: "M", mesa: 10 });
  const c = order({ cod: 3, cliente: "Carla", status: "C", tipo_atendimento: "M", mesa: 2, mesa_ativa: true });
  const d = order({ cod: 4, cliente: "Dora", status: "C", tipo_atendimento: "C", comanda: 3 });
  const e = order({ cod: 5, cliente: "Eva", status: "A", tipo_atendimento: "C", comanda: 3 });

  it("filters by search on name and order number", () => {
    expect(searchOrders([a, b], " ANA ").map((o) => o.id)).toEqual(["1"]);
    expect(searchOrders([a, b], "#20").map((o) => o.id)).toEqual(["2"]);
    expect(searchOrders([a, b], "").length).toBe(2);
  });

  it("keeps open tables and groups them by pt-BR collation with numbers by value", () => {
    const t = tableOrders([a, b, c, d, e]);
    expect(t.map((o) => o.id)).toEqual(["2", "3", "5"]);
    expect(tableGroups([...t, order({ cod: 6, tipo_atendimento: "C", comanda: 3 })])).toEqual(["Comanda 3", "Mesa 2", "Mesa 10"]);
    expect(effectiveGroup("Mesa 7", ["Mesa 2"])).toBe("");
    expect(shownTableOrders(t, "Mesa 2", "").map((o) => o.id)).toEqual(["3"]);
  });

  it("counts badges with and without a table", () => {
    expect(badgeCounts([a, b, order({ cod: 9 })])).toEqual({ orders: 2, tables: 1 });
  });

  it("writes singular and plural texts", () => {
    expect([countText(0), countText(1), countText(2)]).toEqual(["0 pedidos", "1 pedido", "2 pedidos"]);
    expect(pendingButtonText(1)).toBe("Ver 1 pendente aguardando aceite");
    expect(pendingButtonText(3)).toBe("Ver 3 pendentes aguardando aceite");
    expect(emptyOrdersText("all")).toEqual({ text: "Nenhum pedido recente.", showAll: false });
    expect(emptyOrdersText("V").text).toBe("Nenhum pedido com o filtro Pronto p/ retirada.");
    expect(emptyOrdersText("R").hint).toMatch(/cancelados pela plataforma/);
  });

  it("asks for the status only when the filter names one", () => {
    expect(["all", "*", " ", "P", "A"].map(ordersPath)).toEqual(["/v1/orders", "/v1/orders", "/v1/orders", "/v1/orders?status=P", "/v1/orders?status=A"]);
  });

  it("reselects the latest data from the orders list, then the tables", () => {
    const newer = order({ cod: 2, cliente: "Bruno 2" });
    expect(reselect("2", [newer], [b])?.customer.name).toBe("Bruno 2");
    expect(reselect("2", [a], [b])).toBe(b);
    expect(reselect("9", [a], [b])).toBeNull();
  });

  it("plays for a new open order after the first arrival only", () => {
    const first = arrival(null, [a]);
    expect(first.fresh).toBe(false);
    expect(arrival(first.seen, [a]).fresh).toBe(false);
    expect(arrival(first.seen, [a, b]).fresh).toBe(true);
    expect(arrival(first.seen, [order({ cod: 7, status: "F" }), order({ cod: 8, status: "R" })]).fresh).toBe(false);
  });
});
