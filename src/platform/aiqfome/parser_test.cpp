/*
 * Checks the aiqfome parser through its public functions: ParseOrder, DecodeUnreadList, orderFlags
 * and parseAFDate. Order() supplies one valid order, which WholeOrder compares field by field. The
 * table tests take a fresh copy, alter it through a tweak, and look either at the record it gives
 * or at the start of the error text. The JSON value is turned back into text before each parse, so
 * those cases go through the real reader.
 */
#include "platform/aiqfome/parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace quintaro::aiqfome {
namespace {

using nlohmann::json;

// Local civil time to an instant, by the zone of the machine. The parser reads dates without an
// offset as local time too, so the comparison holds wherever the test runs.
core::SysTime Local(int y, int mo, int d, int h, int mi, int s) {
  core::CivilTime c;
  c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s;
  return core::FromLocalCivil(c);
}

core::SysTime UTC(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  core::CivilTime c;
  c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s, c.nanosecond = ms * 1'000'000;
  return core::FromCivil(c);
}

// An order as aiqfome sends it, under the "data" envelope.
json Order() {
  // The document mixes plain numbers with amounts written as text, by comma ("34,00") and by point
  // ("40.50"). Its quantity of 0, its blank addition and its state spelled out each set off a rule
  // of the parser.
  return json::parse(R"({
    "id": 98765,
    "created_at": "2026-03-14 18:42:07",
    "is_read": false, "is_cancelled": false,
    "order_observations": "  sem cebola  ",
    "is_aiqentrega_delivery": true, "is_pickup": false, "pickup_at": null, "is_scheduled": false,
    "scheduled_dates": {"start_date": null, "end_date": null},
    "items": [{
      "name": " Pizza ", "sku": 123, "unit_value": 20, "promotional_value": 18, "quantity": 0,
      "observations": " bem assada ",
      "order_mandatory_items": [{"name": "Massa fina", "sku": "7", "value": 0, "quantity": 1}],
      "order_additional_items": [{"name": "Borda", "sku": "8", "value": 3, "quantity": 2},
                                 {"name": "  ", "sku": "9", "value": 50, "quantity": 1}],
      "order_item_subitems": []
    }],
    "user": {"name": " Ana ", "surname": " Souza ", "mobile_phone": "(11) 98765-4321", "phone_number": "",
             "email": " ana@ex.com ", "document_receipt": "123.456.789-09",
             "address": {"street_name": "Rua A", "city_name": "Maringá", "state_uf": "Paraná",
                         "neighborhood_name": "Centro", "reference": "perto da praça", "complement": "ap 2",
                         "phone": "", "number": 120, "zip_code": "87000-000"}},
    "payment_method": {"name": "cartão online", "subtotal": "34,00", "delivery_tax": 5, "total_packing_fee": 1.5,
                       "total": "40.50", "change": 0, "coupon_value": 2, "pre_paid": true,
                       "service_fee": {"store": 0.5, "aiq": "1"}},
    "timeline": {"created_at": "2026-03-14 18:42:07", "timezone": "America/Sao_Paulo"}
  })");
}

core::Result<domain::ParsedOrder> Parse(const json& order, bool envelope = true) {
  return ParseOrder(envelope ? json{{"data", order}}.dump() : order.dump());
}

TEST(AiqFomeParser, WholeOrder) {
  auto r = Parse(Order());
  ASSERT_TRUE(r) << r.error().message();
  const auto& h = r->Header;
  EXPECT_EQ(h.DisplayID, "98765");
  EXPECT_EQ(h.Cliente, "Ana Souza");
  EXPECT_EQ(h.NDOC, "12345678909");
  // The digits of the mobile number are split into a two-digit area code and the rest; the
  // address's phone is empty here and so is passed over.
  EXPECT_EQ(h.DDD, "11");
  EXPECT_EQ(h.Fone, "987654321");
  EXPECT_EQ(h.CodCliPlataforma, "ana@ex.com");
  EXPECT_EQ(h.Endereco, "Rua A");
  EXPECT_EQ(h.Num, "120");
  EXPECT_EQ(h.Compl, "ap 2");
  EXPECT_EQ(h.Bairro, "Centro");
  EXPECT_EQ(h.Cidade, "Maringá");
  EXPECT_EQ(h.UF, "Pa");
  EXPECT_EQ(h.CEP, "87000000");
  EXPECT_EQ(h.Referencia, "perto da praça");
  EXPECT_EQ(h.Observacao, "sem cebola");
  EXPECT_DOUBLE_EQ(h.Produtos, 34);
  // Service fees of 0.5 and 1 plus 1.5 for packing; the delivery charge of 5 then makes Servico 8.
  EXPECT_DOUBLE_EQ(h.Taxas, 3);
  EXPECT_DOUBLE_EQ(h.Servico, 8);
  EXPECT_DOUBLE_EQ(h.Desconto, 2);
  EXPECT_DOUBLE_EQ(h.Valor, 42);  // the coupon is not taken off
  EXPECT_EQ(h.TipoPedido, "ENTREGAR");
  EXPECT_EQ(h.Entregar, "S");
  EXPECT_TRUE(h.LogisticaParceira);
  EXPECT_EQ(h.TipoAtendimento, "E");
  EXPECT_EQ(h.CreatedAt, Local(2026, 3, 14, 18, 42, 7));
  EXPECT_FALSE(h.DataHoraEntrega);
  EXPECT_FALSE(h.Agendado);

  ASSERT_EQ(r->Lines.size(), 3u);
  const auto& main = r->Lines[0];
  EXPECT_EQ(main.Nome, "Pizza");
  EXPECT_EQ(main.Tipo, "P");
  EXPECT_EQ(main.ParentIndex, -1);
  EXPECT_DOUBLE_EQ(main.Quant, 1);
  EXPECT_DOUBLE_EQ(main.Valor, 24);  // (18 + 0 + 6) × 1; the blank sub-item adds nothing
  EXPECT_EQ(main.IDItemPlataforma, "123");
  EXPECT_EQ(main.CodCardapio, 123);
  EXPECT_EQ(main.Obs, "bem assada");
  EXPECT_EQ(r->Lines[1].Nome, "Massa fina");
  EXPECT_EQ(r->Lines[2].Nome, "Borda");
  EXPECT_DOUBLE_EQ(r->Lines[2].Valor, 6);
  EXPECT_DOUBLE_EQ(r->Lines[2].Quant, 2);
  EXPECT_EQ(r->Lines[2].Tipo, "C");
  EXPECT_EQ(r->Lines[2].ParentIndex, 0);
  EXPECT_EQ(r->Lines[2].CodCardapio, 8);

  ASSERT_EQ(r->Payments.size(), 1u);
  const auto& p = r->Payments[0];
  EXPECT_EQ(p.Nome, "cartão online");
  EXPECT_EQ(p.Code, "CARTÃO ONLINE");
  EXPECT_DOUBLE_EQ(p.Valor, 40.5);
  EXPECT_EQ(p.Prepago, "S");
  EXPECT_DOUBLE_EQ(p.Troco, 0);
  // The parser does not set this field, even for a name that speaks of a card.
  EXPECT_EQ(p.TipoCartao, 0);

  // The same order without the envelope, and its flags either way.
  auto bare = Parse(Order(), false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, *r);
}

TEST(AiqFomeParser, EdgeCases) {
  // `tweak` edits a copy of the valid order and `check` looks at the record parsed from it.
  struct Case {
    std::string name;
    std::function<void(json&)> tweak;
    std::function<void(const domain::ParsedOrder&)> check;
  };
  const std::vector<Case> cases{
      {"item quantity 2", [](json& o) { o["items"][0]["quantity"] = 2; },
       [](const domain::ParsedOrder& r) {
         // (18 + 6) × 2. The addition's line stays at 3 × 2 = 6, its amount for one item.
         EXPECT_DOUBLE_EQ(r.Lines[0].Valor, 48);
         EXPECT_DOUBLE_EQ(r.Lines[2].Valor, 6);
       }},
      {"promotional 0 uses the unit value", [](json& o) { o["items"][0]["promotional_value"] = 0; },
       [](const domain::ParsedOrder& r) { EXPECT_DOUBLE_EQ(r.Lines[0].Valor, 26); }},
      {"decimal comma", [](json& o) { o["items"][0] = {{"name", "X"}, {"unit_value", "12,50"}, {"quantity", 1}}; },
       [](const domain::ParsedOrder& r) {
         // The item is replaced whole, so its three lists and its sku are missing: no additions
         // follow, and the menu code stays unset.
         ASSERT_EQ(r.Lines.size(), 1u);
         EXPECT_DOUBLE_EQ(r.Lines[0].Valor, 12.5);
         EXPECT_EQ(r.Lines[0].Nome, "X");
         EXPECT_FALSE(r.Lines[0].CodCardapio);
       }},
      {"blank item name", [](json& o) { o["items"][0]["name"] = " "; },
       [](const domain::ParsedOrder& r) { EXPECT_EQ(r.Lines[0].Nome, "Item"); }},
      {"country code phone from the address",
       [](json& o) { o["user"]["address"]["phone"] = "+55 44 99876-5432"; },
       [](const domain::ParsedOrder& r) {
         // The address's phone wins over the mobile, and the country code 55 is left off before
         // the area code is taken.
         EXPECT_EQ(r.Header.DDD, "44");
         EXPECT_EQ(r.Header.Fone, "998765432");
       }},
      {"short phone", [](json& o) { o["user"]["mobile_phone"] = "3222-1100"; },
       [](const domain::ParsedOrder& r) {
         // Eight digits hold no area code, so "00" stands in for it.
         EXPECT_EQ(r.Header.DDD, "00");
         EXPECT_EQ(r.Header.Fone, "32221100");
       }},
      {"long postal code keeps nine digits", [](json& o) { o["user"]["address"]["zip_code"] = "87000-000-12"; },
       [](const domain::ParsedOrder& r) { EXPECT_EQ(r.Header.CEP, "870000001"); }},
      {"customer code falls back to the phone, then the order id",
       [](json& o) {
         // The other two phones are already empty in the base order, so only the order id is left
         // as a candidate.
         o["user"]["email"] = " ";
         o["user"]["mobile_phone"] = "";
       },
       [](const domain::ParsedOrder& r) {
         EXPECT_EQ(r.Header.CodCliPlataforma, "98765");
         // With a user present even an empty phone is split, which gives "00"; the next case,
         // without a user, leaves the area code empty.
         EXPECT_EQ(r.Header.DDD, "00");
         EXPECT_EQ(r.Header.Fone, "");
       }},
      {"no user", [](json& o) { o.erase("user"); },
       [](const domain::ParsedOrder& r) {
         // readCustomer returns before it stores anything, so the order id does not step in as the
         // customer code.
         EXPECT_EQ(r.Header.CodCliPlataforma, "");
         EXPECT_EQ(r.Header.Cliente, "");
         EXPECT_EQ(r.Header.DDD, "");
       }},
      {"surname only", [](json& o) { o["user"]["name"] = ""; },
       [](const domain::ParsedOrder& r) { EXPECT_EQ(r.Header.Cliente, "Souza"); }},
      {"pickup with an unreadable schedule end",
       [](json& o) {
         // `is_aiqentrega_delivery` stays true in this document, yet a pickup must come out
         // without partner logistics.
         o["is_pickup"] = true;
         o["pickup_at"] = "2026-03-14T19:30:00";
         o["is_scheduled"] = true;
         o["scheduled_dates"]["end_date"] = "amanhã";
       },
       [](const domain::ParsedOrder& r) {
         EXPECT_EQ(r.Header.TipoPedido, "RETIRAR");
         EXPECT_EQ(r.Header.Entregar, "N");
         EXPECT_FALSE(r.Header.LogisticaParceira);
         // The end date "amanhã" does not read, so the pickup time stays and the order is not
         // marked as scheduled.
         EXPECT_EQ(r.Header.DataHoraEntrega, Local(2026, 3, 14, 19, 30, 0));
         EXPECT_FALSE(r.Header.Agendado);
       }},
      {"scheduled with an offset",
       [](json& o) {
         o["is_scheduled"] = true;
         o["scheduled_dates"]["end_date"] = "2026-03-15T12:00:00.250-03:00";
         // A day-first date fits none of the layouts. It leaves CreatedAt unset without failing
         // the order.
         o["created_at"] = "14/03/2026";
       },
       [](const domain::ParsedOrder& r) {
         // 12:00 at an offset of -03:00 is 15:00 UTC, and the quarter of a second is kept.
         EXPECT_EQ(r.Header.DataHoraEntrega, UTC(2026, 3, 15, 15, 0, 0, 250));
         EXPECT_TRUE(r.Header.Agendado);
         EXPECT_FALSE(r.Header.CreatedAt);
       }},
      {"no payment method", [](json& o) { o.erase("payment_method"); },
       [](const domain::ParsedOrder& r) {
         // The header's amounts come only from the payment object, so without it they stay zero
         // although the items have values.
         EXPECT_TRUE(r.Payments.empty());
         EXPECT_DOUBLE_EQ(r.Header.Valor, 0);
         EXPECT_DOUBLE_EQ(r.Header.Servico, 0);
       }},
      {"no service fee, blank payment name",
       [](json& o) {
         o["payment_method"].erase("service_fee");
         o["payment_method"]["name"] = " ";
         o["payment_method"]["pre_paid"] = false;
         o["payment_method"]["change"] = "50";
       },
       [](const domain::ParsedOrder& r) {
         EXPECT_DOUBLE_EQ(r.Header.Taxas, 1.5);
         EXPECT_EQ(r.Payments[0].Nome, "Pagamento");
         // The code is made from the name after the fallback is put in, so it is not blank.
         EXPECT_EQ(r.Payments[0].Code, "PAGAMENTO");
         EXPECT_EQ(r.Payments[0].Prepago, "N");
         EXPECT_DOUBLE_EQ(r.Payments[0].Troco, 50);
       }},
      {"state cut by character, not by byte",
       [](json& o) { o["user"]["address"]["state_uf"] = "S\xc3\xa3o Paulo"; },
       [](const domain::ParsedOrder& r) { EXPECT_EQ(r.Header.UF, "S\xc3\xa3"); }},
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so that one case's changes do not reach the next.
    json o = Order();
    c.tweak(o);
    auto r = Parse(o);
    // Has to stop here on failure: `check` reads the record, and a failed result holds none.
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    SCOPED_TRACE(c.name);
    c.check(*r);
  }
}

TEST(AiqFomeParser, MalformedDocumentsFailWhole) {
  struct Case {
    std::string name;
    std::string body;
    std::string err;  // the start of the message
  };
  // Gives the text of an enveloped order that is valid but for the tweak. Bodies that are not such
  // an order at all are written out by hand.
  auto with = [](const std::function<void(json&)>& tweak) {
    json o = Order();
    tweak(o);
    return json{{"data", o}}.dump();
  };
  const std::vector<Case> cases{
      {"not JSON", "<html>", "af parse env: "},
      {"array", "[1]", "af parse env: "},
      {"cut at the cap", with([](json&) {}).substr(0, 300), "af parse env: "},
      {"data not an object", R"({"data":"x"})", "af parse order: "},
      {"letters in money", with([](json& o) { o["items"][0]["unit_value"] = "12a"; }),
       "af parse order: valor monetário ilegível \"12a\""},
      {"thousands separator", with([](json& o) { o["payment_method"]["total"] = "1.234,56"; }),
       "af parse order: valor monetário ilegível"},
      {"NaN", with([](json& o) { o["payment_method"]["total"] = "NaN"; }), "af parse order: valor monetário ilegível"},
      {"Inf", with([](json& o) { o["payment_method"]["total"] = "Inf"; }), "af parse order: valor monetário ilegível"},
      {"hex", with([](json& o) { o["payment_method"]["total"] = "0x1p3"; }), "af parse order: valor monetário ilegível"},
      {"beyond a double as text", with([](json& o) { o["payment_method"]["total"] = "1e999"; }),
       "af parse order: valor monetário ilegível"},
      {"beyond a double as number", R"({"items":[{"quantity":1e999}]})", "af parse order: json: cannot unmarshal number"},
      {"quoted quantity", with([](json& o) { o["items"][0]["quantity"] = "2"; }), "af parse order: json: cannot unmarshal string"},
      {"number as name", with([](json& o) { o["items"][0]["name"] = 5; }), "af parse order: json: cannot unmarshal number"},
      {"text as pickup", with([](json& o) { o["is_pickup"] = "true"; }), "af parse order: json: cannot unmarshal string"},
      {"sum beyond a double", with([](json& o) {
         // Both numbers are finite by themselves. Only the item's value, about 1e308 × 10,
         // overflows, so this reaches the last check in readOrder.
         o["items"][0]["promotional_value"] = 1e308;
         o["items"][0]["quantity"] = 10;
       }),
       "af parse order: valor monetário fora do intervalo"},
  };
  for (const Case& c : cases) {
    auto r = ParseOrder(c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.err)) << c.name << ": " << r.error().message();
  }
  // Invalid UTF-8 reads as U+FFFD and is cut by character like any other text.
  auto invalid = ParseOrder("{\"user\":{\"address\":{\"state_uf\":\"\xffS\xc3\xa3o\"}}}");
  ASSERT_TRUE(invalid) << invalid.error().message();
  // The byte 0xff becomes U+FFFD, three bytes long but one character, so the cut at 2 keeps it and
  // the S.
  EXPECT_EQ(invalid->Header.UF, "\xef\xbf\xbdS");

  // An empty envelope and null are empty orders.
  EXPECT_TRUE(ParseOrder(R"({"data":null})"));
  // The text null is valid JSON and stands for an order with no keys, so nothing fails.
  EXPECT_TRUE(ParseOrder("null"));
}

TEST(AiqFomeParser, ListsFlagsAndDates) {
  auto page = DecodeUnreadList(R"({"data":[{"order_id":101,"is_read":false,"is_cancelled":true},
                                           {"order_id":"A-2","is_read":true},null],
                                  "links":{"next":" /orders?page=2 "}})");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Entries.size(), 3u);
  EXPECT_EQ(page->Entries[0].OrderID, "101");
  EXPECT_TRUE(page->Entries[0].IsCancelled);
  EXPECT_EQ(page->Entries[1].OrderID, "A-2");
  EXPECT_TRUE(page->Entries[1].IsRead);
  // A null entry is kept as an entry with an empty id, so the list keeps its length.
  EXPECT_EQ(page->Entries[2].OrderID, "");
  EXPECT_TRUE(page->More);
  // A link of blanks only, or no links at all, marks the last page.
  EXPECT_FALSE(DecodeUnreadList(R"({"data":[],"links":{"next":"  "}})")->More);
  EXPECT_FALSE(DecodeUnreadList(R"({"data":[]})")->More);
  auto empty = DecodeUnreadList("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Entries.empty());
  // These stop at different points: the JSON parse, the "data" list, a flag, and the document's
  // type. The prefix is the same for all four.
  for (std::string_view bad : {"{", R"({"data":{}})", R"({"data":[{"is_read":"yes"}]})", "[]"}) {
    auto r = DecodeUnreadList(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("af list: ")) << r.error().message();
  }

  struct FlagCase {
    std::string body;
    bool read, cancelled;
  };
  // The second case is a bare order. In the last three a wrong type or broken text gives false for
  // both flags instead of an error.
  for (const FlagCase& c : std::vector<FlagCase>{{R"({"data":{"is_read":true,"is_cancelled":true}})", true, true},
                                                 {R"({"is_read":true})", true, false},
                                                 {R"({"data":{"is_read":"x"}})", false, false},
                                                 {"[true]", false, false},
                                                 {"not json", false, false}}) {
    const afFlags f = orderFlags(c.body);
    EXPECT_EQ(f.IsRead, c.read) << c.body;
    EXPECT_EQ(f.IsCancelled, c.cancelled) << c.body;
  }

  // Blanks around the text are allowed, and ".5" is 500 milliseconds.
  EXPECT_EQ(*parseAFDate(" 2026-03-14 18:42:07.5 "), Local(2026, 3, 14, 18, 42, 7) + std::chrono::milliseconds(500));
  EXPECT_EQ(*parseAFDate("2026-03-14T18:42:07"), Local(2026, 3, 14, 18, 42, 7));
  // The Z fixes the time to UTC, so the local zone plays no part.
  EXPECT_EQ(*parseAFDate("2026-03-14T18:42:07Z"), UTC(2026, 3, 14, 18, 42, 7));
  auto bad = parseAFDate(" 14/03/2026 ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "af parse date: formato desconhecido \"14/03/2026\"");
}

}  // namespace
}  // namespace quintaro::aiqfome
