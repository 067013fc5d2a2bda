// The Delivery Much parser: the order list's shapes, the probe, and one table of order documents
// (a realistic delivery changed one way per case) with what each must give.
#include "platform/deliverymuch/parser.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "support/parsed_orders.hpp"

namespace quintaro::deliverymuch {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::Line;

TEST(DMDecodeOrders, TheListShapes) {
  struct Case {
    std::string body;
    std::vector<std::string> want;
    std::string err;  // the error's beginning; empty for success
  };
  // Entries come back compacted but otherwise as written: the blanks around members go, while
  // 12.50 keeps its last zero. A null entry still counts as a document. The array form is
  // recognised only when the bracket is the very first byte, so " []" is an unknown format,
  // whereas "[1] x" starts as an array and fails as one because of the text after it.
  const Case cases[] = {
      {"", {}, ""},
      {"[]", {}, ""},
      {R"({"docs":[]})", {}, ""},
      {R"({"paginate":{"pages":1}, "docs": [ {"id": "a", "total": 12.50} , {"id":"b"} ]})",
       {R"({"id":"a","total":12.50})", R"({"id":"b"})"}, ""},
      {R"([{"id":"a"}, null])", {R"({"id":"a"})", "null"}, ""},
      {R"({"docs":null})", {}, "dm orders: formato desconhecido"},
      {"{}", {}, "dm orders: formato desconhecido"},
      {R"({"docs":{"id":"a"}})", {}, "dm orders: formato desconhecido"},
      {" []", {}, "dm orders: formato desconhecido"},
      {"null", {}, "dm orders: formato desconhecido"},
      {"[{\"id\":", {}, "dm orders array: "},
      {"[1] x", {}, "dm orders array: "},
  };
  for (const auto& c : cases) {
    auto got = DecodeOrders(c.body);
    if (c.err.empty()) {
      // ASSERT rather than EXPECT, since reading *got on an error would be undefined.
      ASSERT_TRUE(got) << c.body << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_TRUE(got.error().message().starts_with(c.err)) << c.body << " -> " << got.error().message();
      // The unknown-format message is complete in the table, so it must match exactly. The array
      // message ends in the JSON reader's own cause, and only its beginning is fixed here.
      if (c.err.ends_with("desconhecido")) {
        EXPECT_EQ(got.error().message(), c.err);
      }
    }
  }
}

TEST(DMOrderProbe, ReadsIdStatusAndStage) {
  // Status and stage are normalised, but the id keeps its blanks. A products member that is a
  // number does no harm, because the probe does not check members outside its three; ParseOrder
  // would reject the same document.
  auto p = OrderProbe(R"({"id":" o1 ","status":" opened ","stage":"waiting_company","products":5})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID, " o1 ");
  EXPECT_EQ(p->Status, "OPENED");
  EXPECT_EQ(p->Stage, "WAITING_COMPANY");
  EXPECT_FALSE(OrderProbe(R"({"id":12})"));
  EXPECT_FALSE(OrderProbe("[]"));
  EXPECT_FALSE(OrderProbe("{"));
}

// The starting document for the tests below, parsed afresh on each call so that an edit can't leak
// into another case. Its values are chosen to tell sources apart: the two change amounts differ
// (99 and 100), blanks surround several texts, one id_erp is empty, one is numeric text and one is
// absent, and the second product has a number as its id.
json BaseOrder() {
  return json::parse(R"({
    "id": "6630f1c2a9e4b1d2c3e4f5a6",
    "code": " 4521 ",
    "status": "OPENED",
    "stage": "WAITING_COMPANY",
    "created_at": "2024-05-01T12:30:00.000Z",
    "invoice_document_number": "11.222.333/0001-81",
    "consumer": {"id": " cons-1 ", "name": " Maria Silva ", "phone": "(11) 98765-4321", "cpf": "123.456.789-09"},
    "delivery_form": {"method": "DELIVERY", "address": {
      "street": " Rua das Flores ", "number": 123, "district": "Centro", "city": "São Paulo",
      "state_acronym": "SP", "postal_code": "01310-100", "reference": "perto do mercado", "complement": "ap 12"}},
    "products": [
      {"id": "p1", "id_erp": "", "name": " X-Burger ", "quantity": 2, "total_price": 20.5, "comment": " sem cebola ",
       "groups": [{"name": "Adicionais", "rule": "MAX", "subgroups": [{"name": "Extras", "items": [
         {"id": "i1", "id_erp": "77", "name": "Bacon", "price": 3},
         {"id": "i2", "name": " ", "price": 0}]}]}]},
      {"id": 55, "name": "Refrigerante", "quantity": 1, "total_price": 6}
    ],
    "fees": {"service_fee": 2},
    "payment": {"subtotal": 50, "delivery": 5, "total": 57, "change": 99,
                "coupon": {"discount": 3},
                "payment_form": {"method": "money", "change": 100}}
  })");
}

using Order = domain::ParsedOrder;

// Joins area code and number so that one comparison covers both, and so that "00|" (a customer
// without a phone) stays distinct from "|" (no customer at all).
std::string Phone(const Order& o) { return o.Header.DDD + "|" + o.Header.Fone; }

TEST(DMParseOrder, TheWholeOrder) {
  auto o = ParseOrder(BaseOrder().dump());
  ASSERT_TRUE(o) << o.error().message();
  const auto& h = o->Header;
  EXPECT_EQ(h.DisplayID, "4521");
  EXPECT_EQ(h.Cliente, "Maria Silva");
  EXPECT_EQ(h.CodCliPlataforma, "cons-1");
  // The phone is reduced to its digits, 11987654321, and then split after the first two.
  EXPECT_EQ(h.DDD, "11");
  EXPECT_EQ(h.Fone, "987654321");
  EXPECT_EQ(h.NDOC, "12345678909");
  EXPECT_EQ(h.TipoAtendimento, "E");
  EXPECT_EQ(h.TipoPedido, "ENTREGAR");
  EXPECT_EQ(h.Entregar, "S");
  // The street keeps its surrounding blanks, unlike the customer's name and id, which are trimmed.
  EXPECT_EQ(h.Endereco, " Rua das Flores ");
  // The house number is a JSON number in the document and arrives as text.
  EXPECT_EQ(h.Num, "123");
  EXPECT_EQ(h.Compl, "ap 12");
  EXPECT_EQ(h.Bairro, "Centro");
  EXPECT_EQ(h.Cidade, "São Paulo");
  EXPECT_EQ(h.UF, "SP");
  EXPECT_EQ(h.CEP, "01310100");
  EXPECT_EQ(h.Referencia, "perto do mercado");
  EXPECT_EQ(h.Valor, 57);
  // The subtotal less the service fee: 50 - 2 = 48.
  EXPECT_EQ(h.Produtos, 48);
  // The delivery charge plus the service fee: 5 + 2 = 7. The fee also appears alone in Taxas.
  EXPECT_EQ(h.Servico, 7);
  EXPECT_EQ(h.Taxas, 2);
  EXPECT_EQ(h.Desconto, 3);
  EXPECT_EQ(h.CreatedAt, core::FromCivil({2024, 5, 1, 12, 30, 0, 0}));
  EXPECT_EQ(h.Observacao, "");
  EXPECT_FALSE(h.Agendado);

  // Lines follow document order, each product directly before its items. X-Burger costs 20.5 * 2 =
  // 41 and takes "p1" as its platform id because its id_erp is empty. Bacon's id_erp "77" gives
  // both the platform id and the menu code, while Refrigerante's numeric id 55 gives only the
  // platform id, since a menu code comes from id_erp alone. A blank name becomes "Item". Products
  // carry parent index -1.
  EXPECT_EQ(o->Lines, (std::vector<domain::VovAzuvivizOrderLine>{
                          Line("X-Burger", 41, 2, "p1", std::nullopt, "P", -1, "sem cebola"),
                          Line("Bacon", 3, 1, "77", 77, "C", 0),
                          Line("Item", 0, 1, "i2", std::nullopt, "C", 0),
                          Line("Refrigerante", 6, 1, "55", std::nullopt, "P", -1),
                      }));
  ASSERT_EQ(o->Payments.size(), 1u);
  const auto& p = o->Payments[0];
  EXPECT_EQ(p.Nome, "Dinheiro");
  EXPECT_EQ(p.Code, "MONEY");
  EXPECT_EQ(p.Valor, 57);
  EXPECT_EQ(p.Prepago, "N");
  // The change comes from the payment form (100), not from the payment's own change member (99).
  EXPECT_EQ(p.Troco, 100);
}

TEST(DMParseOrder, EdgeCases) {
  // edit alters a fresh base order in place, and check looks only at what that edit should affect.
  // Everything else stays as the base order has it, which matters when reading an expected value.
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::function<void(const Order&)> check;
  };
  const Case cases[] = {
      {"quantity 0 counts as 1",
       [](json& d) { d["products"] = json::parse(R"([{"name":"A","quantity":0,"total_price":12.5}])"); },
       [](const Order& o) {
         // The quantity is raised to 1 before the price is multiplied, so the line keeps 12.5
         // instead of dropping to 0.
         EXPECT_EQ(o.Lines[0].Quant, 1);
         EXPECT_EQ(o.Lines[0].Valor, 12.5);
       }},
      {"quantity 2 doubles the total price",
       [](json& d) { d["products"] = json::parse(R"([{"name":"A","quantity":2,"total_price":12.5}])"); },
       [](const Order& o) { EXPECT_EQ(o.Lines[0].Valor, 25); }},
      {"a blank code shows the id's first eight",
       [](json& d) {
         // A code of blanks counts as missing, so the id is used: "abcdef123456" is cut to
         // "abcdef12" and put in upper case.
         d["code"] = "  ";
         d["id"] = "abcdef123456";
       },
       [](const Order& o) { EXPECT_EQ(o.Header.DisplayID, "ABCDEF12"); }},
      {"the short id never cuts a character in half",
       [](json& d) {
         d.erase("code");
         // The é takes bytes 8 and 9, so a cut after 8 bytes would split it. The whole character
         // is dropped, which leaves seven letters.
         d["id"] = "abcdefgé12";
       },
       [](const Order& o) { EXPECT_EQ(o.Header.DisplayID, "ABCDEFG"); }},
      {"13 digits with the country code",
       [](json& d) { d["consumer"]["phone"] = "+55 (11) 9 8765-4321"; },
       [](const Order& o) { EXPECT_EQ(Phone(o), "11|987654321"); }},
      {"9 digits have no area code",
       [](json& d) { d["consumer"]["phone"] = "98765-4321"; },
       [](const Order& o) { EXPECT_EQ(Phone(o), "00|987654321"); }},
      {"a leading zero is a digit like any other",
       [](json& d) { d["consumer"]["phone"] = "011 98765-4321"; },
       [](const Order& o) { EXPECT_EQ(Phone(o), "01|1987654321"); }},
      {"no phone",
       [](json& d) { d["consumer"].erase("phone"); },
       [](const Order& o) {
         // A customer without a phone still gets the area code "00", with an empty number.
         EXPECT_EQ(Phone(o), "00|");
         EXPECT_EQ(o.Header.CodCliPlataforma, "cons-1");
       }},
      {"the customer code falls back to the phone, then the order id",
       [](json& d) { d["consumer"]["id"] = " "; },
       [](const Order& o) { EXPECT_EQ(o.Header.CodCliPlataforma, "(11) 98765-4321"); }},
      {"no consumer",
       [](json& d) { d["consumer"] = nullptr; },
       [](const Order& o) {
         EXPECT_EQ(o.Header.Cliente, "");
         EXPECT_EQ(o.Header.CodCliPlataforma, "");
         // Without a consumer object no phone is worked out at all, so even the "00" default is
         // absent, and the customer code is empty rather than taken from elsewhere.
         EXPECT_EQ(Phone(o), "|");
         // The document number falls back to the digits of invoice_document_number.
         EXPECT_EQ(o.Header.NDOC, "11222333000181");
       }},
      {"a cpf without digits gives the invoice document",
       [](json& d) { d["consumer"]["cpf"] = "n/a"; },
       [](const Order& o) { EXPECT_EQ(o.Header.NDOC, "11222333000181"); }},
      {"no payment form and a total above 0 is paid online",
       [](json& d) { d["payment"] = json::parse(R"({"total":30})"); },
       [](const Order& o) {
         // Stops the case before Payments[0] is read from an empty vector.
         ASSERT_EQ(o.Payments.size(), 1u);
         EXPECT_EQ(o.Payments[0].Nome, "Pagamento Online");
         EXPECT_EQ(o.Payments[0].Code, "ONLINE");
         EXPECT_EQ(o.Payments[0].Prepago, "S");
         EXPECT_EQ(o.Payments[0].Valor, 30);
         EXPECT_EQ(o.Header.Produtos, -2);  // the fee still comes off the (absent) subtotal
       }},
      {"no payment form and a total of 0 is no payment",
       [](json& d) { d["payment"] = json::parse(R"({"total":0})"); },
       [](const Order& o) { EXPECT_TRUE(o.Payments.empty()); }},
      {"pix",
       [](json& d) { d["payment"]["payment_form"] = json::parse(R"({"method":" online ","pix":{}})"); },
       [](const Order& o) {
         // The pix member decides the name even though it is an empty object and the method says
         // "online".
         EXPECT_EQ(o.Payments[0].Nome, "Pix");
         EXPECT_EQ(o.Payments[0].Prepago, "S");
       }},
      {"card on delivery",
       [](json& d) { d["payment"]["payment_form"] = json::parse(R"({"method":"MACHINE","card":{"name":"  Visa  "}})"); },
       [](const Order& o) {
         EXPECT_EQ(o.Payments[0].Nome, "Cartão na entrega");
         EXPECT_EQ(o.Payments[0].Bandeira, "Visa");
         EXPECT_EQ(o.Payments[0].Prepago, "N");
         // The base order's payment still has change 99 here. It is ignored because this payment
         // form has none of its own.
         EXPECT_EQ(o.Payments[0].Troco, 0);
       }},
      {"another method names itself",
       [](json& d) { d["payment"]["payment_form"] = json::parse(R"({"method":"vr_refeicao"})"); },
       [](const Order& o) {
         // A method without a name of its own is put in upper case and serves as both name and
         // code.
         EXPECT_EQ(o.Payments[0].Nome, "VR_REFEICAO");
         EXPECT_EQ(o.Payments[0].Code, "VR_REFEICAO");
       }},
      {"no payment: no amounts and no payment",
       [](json& d) { d.erase("payment"); },
       [](const Order& o) {
         EXPECT_TRUE(o.Payments.empty());
         // The fees object is still in the document but must not count without a payment. If it
         // did, products, service and fees would be -2 + 2 + 2, and the sum would not be 0.
         EXPECT_EQ(o.Header.Valor + o.Header.Produtos + o.Header.Servico + o.Header.Taxas + o.Header.Desconto, 0);
       }},
      {"no fees, no coupon",
       [](json& d) {
         d.erase("fees");
         d["payment"].erase("coupon");
       },
       [](const Order& o) {
         // With no fee the subtotal stands as it is, and the service amount is the delivery charge
         // alone.
         EXPECT_EQ(o.Header.Produtos, 50);
         EXPECT_EQ(o.Header.Servico, 5);
         EXPECT_EQ(o.Header.Desconto, 0);
       }},
      {"take-away in lower case keeps no address",
       [](json& d) { d["delivery_form"]["method"] = " takeaway "; },
       [](const Order& o) {
         // The method is trimmed and compared without regard to case, so " takeaway " is
         // recognised.
         EXPECT_EQ(o.Header.TipoPedido, "RETIRAR");
         EXPECT_EQ(o.Header.Entregar, "N");
         EXPECT_EQ(o.Header.TipoAtendimento, "E");
         // The address is still in the document; it is the pick-up method that keeps it out of the
         // header.
         EXPECT_EQ(o.Header.Endereco + o.Header.Bairro + o.Header.CEP, "");
       }},
      {"a blank method delivers",
       [](json& d) { d["delivery_form"]["method"] = ""; },
       [](const Order& o) {
         // An empty method is treated as a delivery, so the address is kept too. That differs from
         // a missing delivery form, which leaves the service fields empty.
         EXPECT_EQ(o.Header.TipoPedido, "ENTREGAR");
         EXPECT_EQ(o.Header.Bairro, "Centro");
       }},
      {"no delivery form",
       [](json& d) { d.erase("delivery_form"); },
       [](const Order& o) { EXPECT_EQ(o.Header.TipoAtendimento + o.Header.TipoPedido + o.Header.Entregar, ""); }},
      {"address limits",
       [](json& d) {
         // Each value is made longer than its field allows: the street is cut from 300 to 254, the
         // number from 41 to 29 and the district from 70 to 59. The state keeps "Sã", two
         // characters in three bytes, with the ã whole. The postal code is given as a ten-digit
         // number and keeps its first nine digits.
         auto& a = d["delivery_form"]["address"];
         a["street"] = std::string(300, 'r');
         a["number"] = "n" + std::string(40, '9');
         a["state_acronym"] = "São Paulo";
         a["postal_code"] = 1310100123;
         a["district"] = std::string(70, 'b');
       },
       [](const Order& o) {
         EXPECT_EQ(o.Header.Endereco.size(), 254u);
         EXPECT_EQ(o.Header.Num.size(), 29u);
         EXPECT_EQ(o.Header.UF, "Sã");
         EXPECT_EQ(o.Header.CEP, "131010012");
         EXPECT_EQ(o.Header.Bairro.size(), 59u);
       }},
      {"a numeric id_erp is the platform id and the menu code",
       [](json& d) { d["products"] = json::parse(R"([{"id":"abc","id_erp":123,"name":"A","quantity":1}])"); },
       [](const Order& o) {
         // id_erp wins over the id "abc", and the number serves once as text and once as an
         // integer.
         EXPECT_EQ(o.Lines[0].IDItemPlataforma, "123");
         EXPECT_EQ(o.Lines[0].CodCardapio, 123);
       }},
      {"two groups of two items",
       [](json& d) {
         d["products"] = json::parse(R"([
           {"name":"Pizza","quantity":1,"total_price":40,"groups":[
             {"subgroups":[{"items":[{"name":"a","price":1},{"name":"b","price":2}]}]},
             {"subgroups":[{"items":[{"name":"c","price":3},{"name":"d","price":4}]}]}]},
           {"name":"Suco","quantity":1,"total_price":8}])");
       },
       [](const Order& o) {
         // Pizza, its four items and Suco: 1 + 4 + 1 = 6.
         ASSERT_EQ(o.Lines.size(), 6u);
         std::string shape;
         // Packs name, type and parent index into one string, so a failure shows the order and
         // nesting of all lines at once.
         for (const auto& l : o.Lines) shape += l.Nome + ":" + l.Tipo + std::to_string(l.ParentIndex) + " ";
         // Groups and subgroups leave no lines of their own; their items follow the product in
         // order. The items point to index 0, where Pizza stands, and Suco starts again at -1.
         EXPECT_EQ(shape, "Pizza:P-1 a:C0 b:C0 c:C0 d:C0 Suco:P-1 ");
       }},
      {"a null product is a line of its own",
       [](json& d) { d["products"] = json::parse("[null]"); },
       [](const Order& o) {
         // null is read as a product with no members, so the defaults apply: the name "Item" and
         // quantity 1. A product of another wrong type, such as a number, fails the whole order.
         ASSERT_EQ(o.Lines.size(), 1u);
         EXPECT_EQ(o.Lines[0].Nome, "Item");
         EXPECT_EQ(o.Lines[0].Quant, 1);
       }},
      {"an unreadable time leaves it absent",
       [](json& d) { d["created_at"] = "01/05/2024 12:00"; },
       [](const Order& o) { EXPECT_FALSE(o.Header.CreatedAt); }},
  };
  for (const auto& c : cases) {
    // Adds the case name to each failure message, since the checks run inside lambdas shared by
    // one loop.
    SCOPED_TRACE(c.name);
    json doc = BaseOrder();
    c.edit(doc);
    auto o = ParseOrder(doc.dump());
    // A failed parse here ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(o) << o.error().message();
    c.check(*o);
  }
}

TEST(DMParseOrder, AnObjectWhereATextGoesKeepsOnlyValidText) {
  // Strings inside an object are not decoded: their bytes come as written.
  auto o = ParseOrder("{\"delivery_form\":{\"address\":{\"street\":{\"nome\":\"R\xff\xe5ua\"},\"number\":[1,\"\xe5\"]}},"
                      "\"products\":[{\"id\":{\"x\":\"\xff\"},\"name\":\"A\"}]}");
  // The document above is written by hand because nlohmann's dump() throws by default on text that
  // is not valid UTF-8.
  ASSERT_TRUE(o) << o.error().message();
  // An object in place of a text is kept as its JSON source. Each of the two invalid bytes becomes
  // its own U+FFFD.
  EXPECT_EQ(o->Header.Endereco, "{\"nome\":\"R\uFFFD\uFFFDua\"}");
  // For the number and the item id only validity is checked, not the exact text.
  EXPECT_TRUE(core::IsValidUTF8(o->Header.Num)) << o->Header.Num;
  EXPECT_TRUE(core::IsValidUTF8(o->Lines[0].IDItemPlataforma)) << o->Lines[0].IDItemPlataforma;
}

TEST(DMParseOrder, AMemberOfAnotherTypeFailsTheWholeOrder) {
  // Each edit gives one member a type the reader refuses. Tolerance is per member: a number is
  // fine as a house number or a product id, but not as the order id, the code or the cpf. Members
  // that no expected value above depends on, such as a group's rule or the payment's own change,
  // are still checked. The last two edits replace the document itself with an array and with null.
  const std::function<void(json&)> edits[] = {
      [](json& d) { d["id"] = 123; },
      [](json& d) { d["code"] = 4521; },
      [](json& d) { d["products"][0]["quantity"] = "2"; },
      [](json& d) { d["products"][0]["groups"][0]["rule"] = 1; },
      [](json& d) { d["products"][1]["groups"] = json::object(); },
      [](json& d) { d["products"][0]["groups"][0]["subgroups"][0]["items"][0]["price"] = "3,00"; },
      [](json& d) { d["consumer"] = "Maria"; },
      [](json& d) { d["consumer"]["cpf"] = 12345678909; },
      [](json& d) { d["delivery_form"]["address"]["city"] = true; },
      [](json& d) { d["payment"]["payment_form"]["pix"] = true; },
      [](json& d) { d["payment"]["change"] = "0"; },
      [](json& d) { d["fees"]["service_fee"] = "2"; },
      [](json& d) { d["products"] = json::array({1}); },
      [](json& d) { d = json::array({d}); },
      [](json& d) { d = nullptr; },
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    json doc = BaseOrder();
    edits[i](doc);
    auto o = ParseOrder(doc.dump());
    // The lambdas have no names, so the index is what identifies a failing edit.
    ASSERT_FALSE(o) << "edit " << i;
    EXPECT_TRUE(o.error().message().starts_with("dm parse: ")) << o.error().message();
  }
  // Malformed JSON is reported with the same prefix as a member of the wrong type.
  EXPECT_TRUE(ParseOrder("{").error().message().starts_with("dm parse: "));
}

TEST(DMParseDate, FormsInOrderZoneLessIsUTC) {
  // The one instant that the readable forms are compared with. 09:00 at -03:00 is 12:00 UTC, the
  // same as the forms without a zone.
  const core::SysTime noon = core::FromCivil({2024, 5, 1, 12, 0, 0, 0});
  struct Case {
    std::string text;
    // Absent means the text must be refused.
    std::optional<core::SysTime> want;
  };
  // Fractions are read by position, so ".5" is 500 ms and ".123" is 123 ms. A date without a time
  // is refused rather than taken as midnight.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", noon},
      {"2024-05-01T09:00:00-03:00", noon},
      {"2024-05-01T12:00:00.123Z", noon + 123ms},
      {"2024-05-01T12:00:00", noon},
      {"2024-05-01T12:00:00.5", noon + 500ms},
      {"2024-05-01 12:00:00", noon},
      {"2024-05-01", std::nullopt},
      {"01/05/2024 12:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseDMDate(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // The message quotes the input, so even an empty text shows up, as a pair of quotes.
      EXPECT_EQ(got.error().message(), "dm parse date: formato desconhecido \"" + c.text + "\"");
    }
  }
}

}  // namespace
}  // namespace quintaro::deliverymuch
