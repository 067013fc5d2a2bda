/*
 * Pins down how order documents, listing answers, probes and dates are read, down to the exact
 * error texts. Most order cases start from one full document, patch a few members and parse the
 * result, so an expectation that differs from the full order comes from the patch. Cases about
 * number spelling or broken input pass raw text instead, because a JSON library would rewrite or
 * refuse it. Expected times are built from local civil time, which these tests need to be three
 * hours behind UTC on the dates used.
 */
#include "platform/deliverydireto/parser.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/json.hpp"
#include "core/time.hpp"
#include "support/parsed_orders.hpp"

namespace quintaro::deliverydireto {
namespace {

using domain::IFoodPayment;
using domain::ParsedOrder;
using domain::VovAzuvivizOrderLine;
using nlohmann::json;
using testsupport::Line;
using testsupport::Pay;

// An order with something in every part the parser reads.
json FullOrder() {
  // The amounts are chosen so that each source can be told apart: subtotal 50.00, delivery 7.00,
  // service 1.00, discount 5.00, and a total of 53.00 that agrees with them. A change here shifts
  // the expectations of the patched cases too.
  return json::parse(R"({
    "id": 987654, "orderNumber": 42, "sequentialId": 7, "created": "2026-05-12 14:30:00", "status": "pending",
    "type": "delivery", "notes": "  sem cebola  ", "isCanceled": false, "isOnlinePayment": false,
    "isRegisteredInvoice": true, "registeredDocument": "123.456.789-09",
    "customer": {"id": 55, "firstName": " Ana ", "lastName": "Souza", "telephone": "+55 (11) 98765-4321", "document": "x"},
    "address": {"street": "Rua A", "number": "10", "complement": "ap 2", "reference_point": "perto da praça",
                "neighborhood": "Centro", "city": "São Paulo", "state": "São Paulo", "zipcode": "01234-567"},
    "total": {"subtotal": {"value": 5000}, "deliveryFee": {"value": 700}, "serviceFee": {"value": 100},
              "discount": {"value": 500}, "total": {"value": 5300}, "requiredChange": {"value": 10000}},
    "paymentMethod": {"paymentsId": 3, "name": "Dinheiro", "cardBrand": "", "creditcardsId": null},
    "items": [
      {"id": 1, "name": "Pizza", "description": "grande", "comments": "bem passada", "customCode": "101", "amount": 2,
       "price": {"value": 1000}, "propertiesPrice": {"value": 250}, "total": {"value": 2500},
       "properties": [{"name": "Borda", "priceCalculationType": "SUM", "customCode": "", "isFractional": false,
                       "options": [{"id": 11, "name": "Catupiry", "customCode": "201", "amount": 1,
                                    "price": {"value": 250}, "unitPrice": {"value": 250}},
                                   {"id": 12, "name": "Cheddar", "customCode": "", "amount": 3,
                                    "price": {"value": 300}, "unitPrice": {"value": 0}}]}]},
      {"id": 2, "name": "  ", "amount": 0, "totalPrice": {"value": 600}}
    ],
    "compositeItems": [
      {"id": 3, "name": "Combo Família", "comments": "", "customCode": "301", "priceCalculationType": "FIXED",
       "amount": 2, "propertiesPrice": {"value": 0}, "total": {"value": 3990},
       "items": [{"id": 31, "name": "Refrigerante", "customCode": "401", "amount": 2, "price": {"value": 500}},
                 {"id": 32, "name": " ", "amount": 1, "price": {"value": 100}},
                 {"id": 33, "name": "Batata", "amount": 1, "price": {"value": 0}}],
       "properties": [{"options": [{"id": 34, "name": "Ketchup", "amount": 1, "price": {"value": 50}}]}]}
    ],
    "loyaltyprogramReward": {"benefitValue": " Refri grátis ", "customCode": "999"}
  })");
}

// Uses EXPECT because ASSERT needs a function returning void. The message is evaluated on failure
// alone, which matters since a successful result has no error to read.
ParsedOrder MustParse(const json& doc) {
  auto o = ParseOrder(doc.dump());
  EXPECT_TRUE(o) << o.error().message();
  return o ? *o : ParsedOrder{};
}

// Seconds are left at the default of the civil time type, and tests that need a fraction add it to
// the returned instant.
domain::TimePoint Local(int y, int mo, int d, int h, int mi) {
  core::CivilTime c;
  c.year = y;
  c.month = mo;
  c.day = d;
  c.hour = h;
  c.minute = mi;
  return core::FromLocalCivil(c);
}

TEST(DDParser, FullOrder) {
  const ParsedOrder o = MustParse(FullOrder());
  const auto& h = o.Header;
  // The display id is the order number 42; the document id 987654 serves when that number is
  // missing or 0, as the header cases show.
  EXPECT_EQ(h.DisplayID, "42");
  EXPECT_EQ(h.Cliente, "Ana Souza");
  EXPECT_EQ(h.CodCliPlataforma, "55");
  // The digits are 5511987654321: the country code 55 is dropped, the next two become the area
  // code and the remaining nine the number.
  EXPECT_EQ(h.DDD, "11");
  EXPECT_EQ(h.Fone, "987654321");
  EXPECT_EQ(h.NDOC, "12345678909");
  EXPECT_EQ(h.Observacao, "sem cebola");
  EXPECT_EQ(h.Endereco, "Rua A");
  EXPECT_EQ(h.Num, "10");
  EXPECT_EQ(h.Compl, "ap 2");
  EXPECT_EQ(h.Bairro, "Centro");
  EXPECT_EQ(h.Cidade, "São Paulo");
  // Two characters, not two bytes: "ã" takes two bytes in UTF-8, so a cut by bytes would split it.
  EXPECT_EQ(h.UF, "Sã");
  EXPECT_EQ(h.CEP, "01234567");
  EXPECT_EQ(h.Referencia, "perto da praça");
  EXPECT_DOUBLE_EQ(h.Produtos, 50);
  // Delivery and service fee together, 7.00 + 1.00, while Taxas holds the service fee alone.
  EXPECT_DOUBLE_EQ(h.Servico, 8);
  EXPECT_DOUBLE_EQ(h.Taxas, 1);
  EXPECT_DOUBLE_EQ(h.Desconto, 5);
  // Products plus fees before the discount, 50 + 8. The payment further down carries 53, the
  // amount after the discount of 5.
  EXPECT_DOUBLE_EQ(h.Valor, 58);
  EXPECT_EQ(h.TipoPedido, "ENTREGAR");
  EXPECT_EQ(h.Entregar, "S");
  EXPECT_EQ(h.TipoAtendimento, "E");
  EXPECT_EQ(h.CreatedAt, Local(2026, 5, 12, 14, 30));
  EXPECT_FALSE(h.DataHoraEntrega);
  EXPECT_FALSE(h.Agendado);
  EXPECT_EQ(h.Localizador, "");
  EXPECT_EQ(h.Mesa, "");
  EXPECT_FALSE(h.LogisticaParceira);

  // A parent is given as the position of its line in this same list, with -1 for a top line:
  // options of the pizza point to 0, parts of the combo to 4. Inserting a line before the combo
  // therefore moves the parent of everything under it. The pizza keeps its stated total of 25.00
  // for two, whereas the combo multiplies its total by the amount, 39.90 x 2, and its sub-item
  // multiplies the price, 5.00 x 2. The nameless second item becomes "Item", its amount 0 counts
  // as 1, and totalPrice stands in for the absent total.
  const std::vector<VovAzuvivizOrderLine> want{
      Line("Pizza", 25.00, 2, "1", 101, "P", -1, "bem passada"),
      Line("Catupiry", 2.50, 1, "11", 201, "C", 0),
      Line("Cheddar", 3.00, 3, "12", std::nullopt, "C", 0),  // unitPrice 0: the flat price
      Line("Item", 6.00, 1, "2", std::nullopt, "P", -1),
      Line("Combo Família", 79.80, 2, "3", 301, "P", -1),
      Line("Refrigerante", 10.00, 2, "31", 401, "C", 4),  // the blank sub-item gives no line
      Line("Batata", 0, 1, "33", std::nullopt, "C", 4),
      Line("Ketchup", 0.50, 1, "34", std::nullopt, "C", 4),
      Line("Fidelidade: Refri grátis", 0, 1, "", 999, "P", -1),
  };
  // Asserted before the loop, which indexes both lists by the expected size.
  ASSERT_EQ(o.Lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(o.Lines[i], want[i]) << i;
  EXPECT_EQ(o.Payments, std::vector<IFoodPayment>{Pay("Dinheiro", "DINHEIRO", 53, "N", 100)});
}

// Patches follow JSON merge rules: nested objects merge member by member, so a patch with a
// telephone keeps the customer's id and names, while an array replaces the old one whole.
TEST(DDParser, HeaderCases) {
  struct Case {
    const char* name;
    json patch;  // merged into the full order (null removes a member)
    std::function<void(const ParsedOrder&)> check;
  } cases[] = {
      {"order number 0", {{"orderNumber", 0}}, [](auto& o) { EXPECT_EQ(o.Header.DisplayID, "987654"); }},
      {"no order number", {{"orderNumber", nullptr}}, [](auto& o) { EXPECT_EQ(o.Header.DisplayID, "987654"); }},
      {"order number 10", {{"orderNumber", 10}}, [](auto& o) { EXPECT_EQ(o.Header.DisplayID, "10"); }},
      {"ids as numeric texts", {{"id", "123"}, {"orderNumber", "7"}},
       [](auto& o) { EXPECT_EQ(o.Header.DisplayID, "7"); }},
      {"only a last name", {{"customer", {{"firstName", nullptr}, {"lastName", " Souza "}}}},
       [](auto& o) { EXPECT_EQ(o.Header.Cliente, "Souza"); }},
      {"customer code from the telephone", {{"customer", {{"id", nullptr}, {"telephone", " (11) 4444-5555 "}}}},
       [](auto& o) {
         // The telephone stands in for a missing customer id, trimmed but with its punctuation,
         // whereas the phone fields take the digits apart.
         EXPECT_EQ(o.Header.CodCliPlataforma, "(11) 4444-5555");
         EXPECT_EQ(o.Header.DDD, "11");
         EXPECT_EQ(o.Header.Fone, "44445555");
       }},
      {"customer code from the order id", {{"customer", {{"id", nullptr}, {"telephone", "  "}}}},
       [](auto& o) {
         // With neither id nor telephone, the customer code falls back to the order id. The
         // customer object still exists, so the area code becomes "00".
         EXPECT_EQ(o.Header.CodCliPlataforma, "987654");
         EXPECT_EQ(o.Header.DDD, "00");
         EXPECT_EQ(o.Header.Fone, "");
       }},
      {"no customer", {{"customer", nullptr}},
       [](auto& o) {
         // Without a customer object none of those fallbacks run: the code stays empty although
         // the order has an id, and the area code is empty instead of "00".
         EXPECT_EQ(o.Header.Cliente, "");
         EXPECT_EQ(o.Header.CodCliPlataforma, "");
         EXPECT_EQ(o.Header.DDD, "");
       }},
      {"phone without 55", {{"customer", {{"telephone", "11987654321"}}}},
       [](auto& o) {
         EXPECT_EQ(o.Header.DDD, "11");
         EXPECT_EQ(o.Header.Fone, "987654321");
       }},
      {"eight-digit phone", {{"customer", {{"telephone", "4444-5555"}}}},
       [](auto& o) {
         // Eight digits hold no area code, so they are kept whole as the number.
         EXPECT_EQ(o.Header.DDD, "00");
         EXPECT_EQ(o.Header.Fone, "44445555");
       }},
      {"document without the invoice mark", {{"isRegisteredInvoice", false}},
       [](auto& o) { EXPECT_EQ(o.Header.NDOC, ""); }},
      {"no address", {{"address", nullptr}},
       [](auto& o) {
         EXPECT_EQ(o.Header.Endereco, "");
         EXPECT_EQ(o.Header.CEP, "");
       }},
      {"no total", {{"total", nullptr}},
       [](auto& o) {
         // Missing totals count as zero and do not fail the parse; the payment entry is still
         // there, with zero value and change.
         EXPECT_EQ(o.Header.Valor, 0);
         EXPECT_EQ(o.Header.Produtos, 0);
         EXPECT_EQ(o.Header.Servico, 0);
         EXPECT_EQ(o.Payments[0].Valor, 0);
         EXPECT_EQ(o.Payments[0].Troco, 0);
       }},
      {"total member 0", {{"total", {{"total", {{"value", 0}}}}}},
       [](auto& o) { EXPECT_DOUBLE_EQ(o.Payments[0].Valor, 53); }},
      {"total member absent", {{"total", {{"total", nullptr}}}},
       [](auto& o) { EXPECT_DOUBLE_EQ(o.Payments[0].Valor, 53); }},
      {"pick-up", {{"type", " takeout "}},
       [](auto& o) {
         EXPECT_EQ(o.Header.TipoPedido, "RETIRAR");
         EXPECT_EQ(o.Header.Entregar, "N");
         EXPECT_EQ(o.Header.TipoAtendimento, "E");
       }},
      {"delivery in any case", {{"type", " DeLiVeRy "}}, [](auto& o) { EXPECT_EQ(o.Header.Entregar, "S"); }},
      {"RFC 3339 time", {{"created", "2026-05-12T17:30:00.25Z"}},
       [](auto& o) {
         // 17:30 UTC is 14:30 local, and the fraction .25 survives as 250 milliseconds.
         EXPECT_EQ(o.Header.CreatedAt, Local(2026, 5, 12, 14, 30) + std::chrono::milliseconds(250));
       }},
      {"day/month/year", {{"created", "12/05/2026"}}, [](auto& o) { EXPECT_FALSE(o.Header.CreatedAt); }},
      {"scheduled", {{"scheduledOrder", {{"scheduledDate", "2026-05-13 12:00:00"}}}},
       [](auto& o) {
         EXPECT_EQ(o.Header.DataHoraEntrega, Local(2026, 5, 13, 12, 0));
         EXPECT_TRUE(o.Header.Agendado);
         EXPECT_EQ(o.Header.TipoAtendimento, "E");
       }},
      {"schedule unreadable", {{"scheduledOrder", {{"scheduledDate", "amanhã"}}}},
       [](auto& o) {
         // An unreadable date leaves the field empty and the order unscheduled; the rest of the
         // document still parses.
         EXPECT_FALSE(o.Header.DataHoraEntrega);
         EXPECT_FALSE(o.Header.Agendado);
       }},
      {"null document entries", {{"items", {nullptr}}, {"compositeItems", nullptr}, {"loyaltyprogramReward", nullptr}},
       [](auto& o) {
         // A null entry inside the items array reads as an item without members and still gives
         // one line under the default name.
         ASSERT_EQ(o.Lines.size(), 1u);
         EXPECT_EQ(o.Lines[0].Nome, "Item");
       }},
      {"blank loyalty", {{"loyaltyprogramReward", {{"benefitValue", "  "}}}},
       [](auto& o) { EXPECT_NE(o.Lines.back().Nome.rfind("Fidelidade", 0), 0u); }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, so without the trace a failure would not tell which case it
    // belongs to.
    SCOPED_TRACE(c.name);
    // Built afresh for each case, since merge_patch changes the document in place.
    json doc = FullOrder();
    doc.merge_patch(c.patch);
    c.check(MustParse(doc));
  }
}

// Change of 100 comes from requiredChange, 10000 cents, and is dropped for an online payment. The
// brand serves as the name when the method's own name is blank. The upper-case form must cover
// accented letters too, as in "CARTÃO CRÉDITO".
TEST(DDParser, Payments) {
  struct Case {
    const char* name;
    json patch;
    IFoodPayment want;
  } cases[] = {
      {"online keeps no change", {{"isOnlinePayment", true}},
       Pay("Dinheiro", "DINHEIRO", 53, "S")},
      {"mixed-case name with a brand", {{"paymentMethod", {{"name", " Cartão Crédito "}, {"cardBrand", "Visa"}}}},
       Pay("Cartão Crédito", "CARTÃO CRÉDITO", 53, "N", 100)},
      {"brand names a nameless method", {{"paymentMethod", {{"name", " "}, {"cardBrand", " Mastercard "}}}},
       Pay("Mastercard", "MASTERCARD", 53, "N", 100, "Mastercard")},
      {"no method, online", {{"paymentMethod", nullptr}, {"isOnlinePayment", true}},
       Pay("PAGAMENTO ONLINE", "PAGAMENTO ONLINE", 53, "S")},
      {"no method", {{"paymentMethod", nullptr}},
       Pay("Pagamento", "PAGAMENTO", 53, "N", 100)},
  };
  for (const auto& c : cases) {
    json doc = FullOrder();
    doc.merge_patch(c.patch);
    const ParsedOrder o = MustParse(doc);
    ASSERT_EQ(o.Payments.size(), 1u) << c.name;
    EXPECT_EQ(o.Payments[0], c.want) << c.name;
  }
}

TEST(DDParser, IdsKeepTheirText) {
  // Raw text on purpose: building this with nlohmann would turn the 23-digit id into a double and
  // shorten 1.50 to 1.5. The text "9e3" is a valid number literal and must come out unchanged, not
  // as 9000.
  auto o = ParseOrder(R"({"id": 12345678901234567890123, "customer": {"id": 1.50}, "items": [{"id": "9e3", "name": "x"}]})");
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->Header.DisplayID, "12345678901234567890123");
  EXPECT_EQ(o->Header.CodCliPlataforma, "1.50");
  EXPECT_EQ(o->Lines[0].IDItemPlataforma, "9e3");
}

// An empty or padded id text is an error of its own, while an absent or null id reads without
// error and then fails with "sem id". In the combo case the price fits into 64 bits, so reading
// succeeds; multiplying it by 1e300 is what leaves the range.
TEST(DDParser, UndecodableDocuments) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {R"({"id": 1, "total": {"subtotal": {"value": 12.5}}})",
       R"(dd parse order: json: cannot unmarshal number 12.5 into member "value" of type int64)"},
      {R"({"id": "abc"})", R"(dd parse order: json: invalid number literal "abc" in member "id")"},
      {R"({"id": ""})", R"(dd parse order: json: invalid number literal "" in member "id")"},
      {R"({"id": 1, "items": [{"id": " 2"}]})", R"(dd parse order: json: invalid number literal " 2" in member "id")"},
      {R"({"id": true})", R"(dd parse order: json: cannot unmarshal bool into member "id" of type number)"},
      {R"({"id": 1, "notes": 5})", R"(dd parse order: json: cannot unmarshal number 5 into member "notes" of type string)"},
      {R"({"id": 1, "items": [{"amount": "2"}]})",
       R"(dd parse order: json: cannot unmarshal string into member "amount" of type float64)"},
      {R"({"id": 1, "items": [5]})",
       R"(dd parse order: json: cannot unmarshal number into an entry of "items" of type object)"},
      {R"({"id": 1, "items": [{"properties": [{"isFractional": "no"}]}]})",
       R"(dd parse order: json: cannot unmarshal string into member "isFractional" of type bool)"},
      {R"({"id": 1, "sequentialId": "x"})", R"(dd parse order: json: invalid number literal "x" in member "sequentialId")"},
      {R"([1])", "dd parse order: json: cannot unmarshal array into an order of type object"},
      {"{", "dd parse order: unexpected end of JSON input"},
      {R"({"id": 1, "compositeItems": [{"amount": 1e300, "total": {"value": 9000000000000000000}}]})",
       "dd parse order: valor monetário fora do intervalo"},
      {R"({"orderNumber": 5})", "dd parse order: sem id"},
      {R"({"id": null})", "dd parse order: sem id"},
      {"null", "dd parse order: sem id"},
  };
  for (const auto& c : cases) {
    auto o = ParseOrder(c.doc);
    ASSERT_FALSE(o) << c.doc;
    EXPECT_EQ(o.error().message(), c.want) << c.doc;
  }
}

// The first character after white space picks the reader: "[" leads to the array errors, other
// text, even "<html>", to the envelope errors. An empty "data" object is a valid page without
// orders, but a null one counts as unknown format. Entries are not checked for being orders, so
// the 3 comes through as text and counts towards the total.
TEST(DDParser, ListingPages) {
  struct Case {
    std::string body;
    std::vector<std::string> orders;
    Pagination paging;
    std::string err;  // empty: success
  } cases[] = {
      {"   \r\n\t", {}, {}, ""},
      {"[]", {}, {0, 0, 0}, ""},
      {" [ {\"id\": 1} , {\"id\":\"2\"}, 3 ]\n", {R"({"id":1})", R"({"id":"2"})", "3"}, {0, 0, 3}, ""},
      {R"({"data":{"orders":[{"id":12345678901234567890,"x":1.50}],"pagination":{"currentOffset":100,"limit":100,"totalItems":101}}})",
       {R"({"id":12345678901234567890,"x":1.50})"}, {100, 100, 101}, ""},
      {R"({"data":{}})", {}, {0, 0, 0}, ""},
      {"{}", {}, {}, "dd orders: formato desconhecido"},
      {R"({"data":null})", {}, {}, "dd orders: formato desconhecido"},
      {"null", {}, {}, "dd orders: formato desconhecido"},
      {"[1,", {}, {}, "dd orders array: unexpected end of JSON input"},
      {R"({"data":{"orders":{}}})", {}, {},
       R"(dd orders envelope: json: cannot unmarshal object into member "orders" of type array)"},
      {R"({"data":{"pagination":{"limit":1.5}}})", {}, {},
       R"(dd orders envelope: json: cannot unmarshal number 1.5 into member "limit" of type int64)"},
      {"<html>", {}, {}, "dd orders envelope: invalid character '<' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto page = DecodeOrdersPage(c.body);
    // A failed page has no value to compare, so these cases stop after the message.
    if (!c.err.empty()) {
      ASSERT_FALSE(page) << c.body;
      EXPECT_EQ(page.error().message(), c.err) << c.body;
      continue;
    }
    ASSERT_TRUE(page) << c.body << ": " << page.error().message();
    EXPECT_EQ(page->Orders, c.orders) << c.body;
    EXPECT_EQ(page->Paging.CurrentOffset, c.paging.CurrentOffset) << c.body;
    EXPECT_EQ(page->Paging.Limit, c.paging.Limit) << c.body;
    EXPECT_EQ(page->Paging.TotalItems, c.paging.TotalItems) << c.body;
  }
}

TEST(DDParser, ListingCutShortFailsWhole) {
  std::string body = R"({"data":{"orders":[)";
  while (body.size() < 1000) body += R"({"id":1},)";
  // Properly closed, so the cut below is the sole reason for the failure.
  body += R"({"id":2}]}})";
  // The opening takes 19 bytes and each order 9, so 700 bytes hold 75 whole orders and then break
  // off after {"id": in the next. Those 75 must not be returned as if the page were complete.
  auto page = DecodeOrdersPage(std::string_view(body).substr(0, 700));
  ASSERT_FALSE(page);
  EXPECT_TRUE(page.error().message().starts_with("dd orders envelope: ")) << page.error().message();
}

TEST(DDParser, Probe) {
  // The text under "items" would fail a full parse; the probe does not read that member, so it
  // succeeds.
  auto p = OrderProbe(R"({"id": 77, "status": " approved ", "isCanceled": true, "items": "ignored"})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID, "77");
  EXPECT_EQ(p->Status, "APPROVED");
  EXPECT_TRUE(p->IsCanceled);

  // A missing id is not an error here, unlike in ParseOrder, so callers have to test for the empty
  // text.
  auto none = OrderProbe(R"({"status": "DONE"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->ID, "");
  EXPECT_FALSE(none->IsCanceled);

  EXPECT_FALSE(OrderProbe(R"({"id": "abc"})"));
  EXPECT_FALSE(OrderProbe(R"({"id": 1, "isCanceled": "yes"})"));
  EXPECT_FALSE(OrderProbe("[]"));
  EXPECT_FALSE(OrderProbe("nope"));
}

TEST(DDParser, Dates) {
  auto local = parseDDDate(" 2026-05-12 14:30:00 ");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, Local(2026, 5, 12, 14, 30));
  // The offset form and the local form name the same instant here, and the fraction is kept to the
  // microsecond.
  auto rfc = parseDDDate("2026-05-12T14:30:00.123456-03:00");
  ASSERT_TRUE(rfc);
  EXPECT_EQ(*rfc, Local(2026, 5, 12, 14, 30) + std::chrono::microseconds(123456));
  auto bad = parseDDDate(" 12/05/2026 ");
  ASSERT_FALSE(bad);
  // The quoted text is the trimmed one, without the spaces of the input.
  EXPECT_EQ(bad.error().message(), R"(dd parse date: formato desconhecido "12/05/2026")");
}

}  // namespace
}  // namespace quintaro::deliverydireto
