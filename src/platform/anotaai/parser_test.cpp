/*
 * Checks the order parser from the outside: a document goes in as text, and the resulting header,
 * lines and payments are compared with values written out by hand. Fixture files exercise whole
 * orders, while a table of small inline documents pins one rule at a time, each row with its own
 * check function. Further tests hold the envelope forms, the exact failure texts, the nesting
 * limit and the debug log line. No test hands data to another, so they can run in any order.
 */
#include "platform/anotaai/parser.hpp"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/time.hpp"
#include "platform/anotaai/internal.hpp"
#include "support/captured_log_writer.hpp"
#include "support/parsed_orders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace quintaro::anotaai {
namespace {

using domain::OpenDeliveryOrderPatch;
using domain::ParsedOrder;
using testsupport::ExpectOrder;
using testsupport::Line;
using testsupport::Pay;

std::string Fixture(std::string_view name) {
  return testsupport::ReadFile(testsupport::FixturePath(fmt::format("anotaai/{}.json", name)));
}

// Milliseconds are widened to the nanoseconds CivilTime holds: 482 becomes 482000000.
domain::TimePoint UTC(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  core::CivilTime c{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .nanosecond = ms * 1000000};
  return core::FromCivil(c);
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// For documents that are expected to read. A failure is recorded without stopping the test, and
// the empty order returned then makes the caller's comparison fail as well.
ParsedOrder Parsed(std::string_view doc) {
  auto got = ParseOrder(doc);
  EXPECT_TRUE(got) << got.error().message() << "\n" << doc;
  return got ? *got : ParsedOrder{};
}

// The fixtures cover every header step, the three line prices and the payment names.
TEST(ParseOrder, Fixtures) {
  ParsedOrder delivery;
  {
    OpenDeliveryOrderPatch& h = delivery.Header;
    h.DisplayID = "4821";
    h.Cliente = "Ana Souza";
    h.CodCliPlataforma = "5f8a9b0c1d2e3f4a5b6c7d8e";
    h.NDOC = "12345678909";
    h.DDD = "11";
    h.Fone = "987654321";
    h.Endereco = "Rua das Flores";
    h.Num = "120";
    // The trailing blank is deliberate: address parts are cut to length but not trimmed.
    h.Compl = "Apto 12 ";
    h.Bairro = "Centro";
    h.Cidade = "São Paulo";
    h.UF = "SP";
    h.CEP = "01001000";
    h.Referencia = "Perto da praça";
    h.Observacao = "Tocar a campainha";
    h.Valor = 50;
    h.Taxas = 2;
    h.Servico = 7;
    h.Desconto = 3;
    // The expected amounts hang together: 50 total, less 7 in Servico, plus the 3 discount, gives
    // 46. Servico already contains the 2 of Taxas, so that is not taken off a second time.
    h.Produtos = 46;
    h.TipoPedido = "ENTREGAR";
    h.Entregar = "S";
    h.TipoAtendimento = "E";
    h.CreatedAt = UTC(2026, 12, 18, 12, 5, 31, 482);
    h.DataHoraEntrega = UTC(2026, 12, 18, 13, 5, 31, 482);
    delivery.Lines = {Line("Pizza Grande Calabresa", 40, 1, "1050", 1050, "P", -1, "sem cebola"),
                      Line("Borda recheada", 6, 1, "2001", 2001, "C", 0),
                      Line("Catupiry", 0, 1, "", std::nullopt, "C", 1),
                      Line("Refrigerante Lata 350ml", 6, 2, "3002", 3002, "P", -1)};
    delivery.Payments = {Pay("Dinheiro", "MONEY", 50, "N", 100)};
  }

  ParsedOrder pickup;
  {
    OpenDeliveryOrderPatch& h = pickup.Header;
    h.DisplayID = "6763B20A";
    h.Cliente = "Bruno";
    // Same digits as the phone, which stands in when the customer has no usable id.
    h.CodCliPlataforma = "987654321";
    // A nine-digit phone carries no area code, and "00" fills the field.
    h.DDD = "00";
    h.Fone = "987654321";
    h.Valor = 27.9;
    h.Produtos = 27.9;
    h.TipoPedido = "RETIRAR-TOTEM";
    h.Entregar = "N";
    h.TipoAtendimento = "E";
    h.CreatedAt = UTC(2026, 12, 18, 14, 40, 0);  // 11:40 in São Paulo
    // An id is kept as sent; the menu code reads through the blanks.
    pickup.Lines = {Line("X-Burger", 21.9, 1, "  77 ", 77, "P", -1), Line("Item", 6, 1, "", std::nullopt, "P", -1),
                    Line("Gelo", 0, 2, "", std::nullopt, "C", 1)};
    pickup.Payments = {Pay("Visa", "Visa", 27.9, "S", 0, "Visa")};
  }

  ParsedOrder local;
  {
    OpenDeliveryOrderPatch& h = local.Header;
    h.DisplayID = "AB12";
    h.Valor = 32.5;
    h.Produtos = 32.5;
    h.TipoPedido = "MESA 07";
    // The table number is kept twice, alone here and inside the "MESA 07" order type.
    h.Mesa = "07";
    h.Entregar = "N";
    h.TipoAtendimento = "E";
    h.CreatedAt = UTC(2026, 12, 18, 23, 15, 0);
    // An id that is not entirely a number stays as text and gives no menu code, whereas "  77 "
    // above gives 77.
    local.Lines = {Line("Parmegiana", 32.5, 1, "1200-M3", std::nullopt, "P", -1)};
    local.Payments = {Pay("Pagamento", "pix", 0, "S")};  // "32,50" does not read
  }

  ParsedOrder scheduled;
  {
    OpenDeliveryOrderPatch& h = scheduled.Header;
    h.DisplayID = "A-77";
    h.Valor = 80;
    h.Produtos = 80;
    h.TipoPedido = "RETIRAR";
    h.Entregar = "N";
    // "A" goes together with Agendado; the unscheduled orders above have "E".
    h.TipoAtendimento = "A";
    h.Agendado = true;
    // Midnight of the 18th with a 19:00 start: 19:00 of the 17th, not 19 hours later.
    h.CreatedAt = UTC(2026, 12, 17, 22, 0, 0);
    // 22:30 UTC is 19:30 in São Paulo, half an hour after the start.
    h.DataHoraEntrega = UTC(2026, 12, 17, 22, 30, 0);
    scheduled.Lines = {Line("Bolo de aniversário", 80, 1, "5001", 5001, "P", -1)};
    scheduled.Payments = {Pay("Pix", "pix", 80, "S")};
  }

  for (const auto& [name, want] : std::vector<std::pair<std::string, ParsedOrder>>{
           {"delivery", delivery}, {"pickup_totem", pickup}, {"local_table", local}, {"scheduled", scheduled}}) {
    auto got = ParseOrder(Fixture(name));
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    ExpectOrder(*got, want, name);
  }
}

TEST(ParseOrder, EnvelopeBareAndNullInfo) {
  const core::Json enveloped = core::Json::parse(Fixture("delivery"));
  // The inner object alone must give the same order as the full envelope, because a document
  // without "info" is itself taken as the order.
  auto bare = ParseOrder(enveloped["info"].dump());
  ASSERT_TRUE(bare) << bare.error().message();
  ExpectOrder(*bare, Parsed(Fixture("delivery")), "bare");

  // The first document has an "info" member, so its null wins and the "_id", "items" and "check":3
  // beside it are ignored. The second has no such member and is read as an order with nothing in
  // it, which still gets the default order type.
  for (const std::string doc : {R"({"info":null,"check":3,"_id":"x","items":[{"name":"a"}]})", "null"}) {
    auto got = ParseOrder(doc);
    ASSERT_TRUE(got) << doc << ": " << got.error().message();
    if (doc == "null") {
      EXPECT_EQ(got->Header.TipoPedido, "ENTREGAR") << "a null document reads as an empty order";
    } else {
      EXPECT_EQ(*got, ParsedOrder{});
      EXPECT_EQ(checkFromOrderJSON(doc), 0);
    }
  }
}

// The Part's edge cases one field at a time, on small documents.
TEST(ParseOrder, EdgeCases) {
  // The check is a function because rows differ in what they look at: one header field, several,
  // the lines or the payments.
  struct Case {
    std::string name;
    std::string doc;
    std::function<void(const ParsedOrder&)> check;
  };
  // Builds the check for a row that looks at a single header field, given as a pointer to member.
  // The wanted value must have a type that compares with the field, hence the std::string wrapped
  // around the literals below.
  const auto header = [](auto field, auto want) {
    return [field, want](const ParsedOrder& o) { EXPECT_EQ(o.Header.*field, want); };
  };
  const std::vector<Case> cases{
      {"24-character hexadecimal id", R"({"_id":" 6763a1f0c9e77b0012ab34cd "})",
       header(&OpenDeliveryOrderPatch::DisplayID, std::string("6763A1F0"))},
      {"short id only upper-cased", R"({"_id":"ab12cd34"})", header(&OpenDeliveryOrderPatch::DisplayID, std::string("AB12CD34"))},
      {"id cut by bytes, never inside a character", R"({"_id":"ááááá"})",
       header(&OpenDeliveryOrderPatch::DisplayID, std::string("ÁÁÁÁ"))},
      {"numeric shortReference keeps its digits as written", R"({"_id":"x","shortReference":12.50})",
       header(&OpenDeliveryOrderPatch::DisplayID, std::string("12.50"))},
      {"phone with country code", R"({"customer":{"phone":"+55 (11) 98765-4321"}})",
       [](const ParsedOrder& o) {
         // The digits are 5511987654321: the leading 55 is dropped, the next two are the area code
         // and the last nine the number.
         EXPECT_EQ(o.Header.DDD, "11");
         EXPECT_EQ(o.Header.Fone, "987654321");
       }},
      {"phone without country code", R"({"customer":{"phone":"(11) 98765-4321"}})",
       [](const ParsedOrder& o) {
         EXPECT_EQ(o.Header.DDD, "11");
         EXPECT_EQ(o.Header.Fone, "987654321");
       }},
      {"bare nine-digit phone, as a number", R"({"customer":{"phone":987654321}})",
       [](const ParsedOrder& o) {
         EXPECT_EQ(o.Header.DDD, "00");
         EXPECT_EQ(o.Header.Fone, "987654321");
         // With no customer id the phone digits become the customer code.
         EXPECT_EQ(o.Header.CodCliPlataforma, "987654321");
       }},
      {"customer code falls back to the order id", R"({"_id":" o-1 ","customer":{"id":"  ","phone":" "}})",
       header(&OpenDeliveryOrderPatch::CodCliPlataforma, std::string("o-1"))},
      {"no customer, no customer fields", R"({"_id":"o-1"})",
       [](const ParsedOrder& o) {
         // The order id stands in for a missing customer id only when there is a "customer" member
         // at all.
         EXPECT_EQ(o.Header.CodCliPlataforma, "");
         EXPECT_EQ(o.Header.DDD, "");
       }},
      {"total below the fees", R"({"total":4,"deliveryFee":5,"additionalFees":[{"value":1}]})",
       [](const ParsedOrder& o) {
         // 4 - (5 + 1) would be -2; the products amount stops at 0 while Valor keeps the total as
         // sent.
         EXPECT_EQ(o.Header.Produtos, 0);
         EXPECT_EQ(o.Header.Servico, 6);
         EXPECT_EQ(o.Header.Valor, 4);
       }},
      {"amounts not rounded", R"({"total":10.005,"deliveryFee":0.001})",
       header(&OpenDeliveryOrderPatch::Produtos, 10.005 - 0.001)},
      {"address cut by characters, not trimmed",
       fmt::format(R"({{"deliveryAddress":{{"streetName":"{}","streetNumber":" {} ","state":"São Paulo",
                       "postalCode":"01001-000 12","neighborhood":"{}"}}}})",
                   Repeat("ç", 300), std::string(40, '9'), std::string(70, 'b')),
       [](const ParsedOrder& o) {
         // Each ç takes two bytes in UTF-8, so 254 characters are 508 bytes; a cut by bytes would
         // leave only 127.
         EXPECT_EQ(o.Header.Endereco, Repeat("ç", 254));
         // The leading blank counts towards the 29 characters kept, leaving room for 28 digits.
         EXPECT_EQ(o.Header.Num, " " + std::string(28, '9'));
         EXPECT_EQ(o.Header.UF, "Sã");
         // Only the digits remain, 0100100012, and the first nine are kept.
         EXPECT_EQ(o.Header.CEP, "010010001");
         EXPECT_EQ(o.Header.Bairro, std::string(59, 'b'));
       }},
      {"invalid UTF-8 comes out valid", "{\"observation\":\"caf\xe9 \xff\",\"customer\":{\"name\":\"\xc3\"}}",
       [](const ParsedOrder& o) {
         // Each byte that cannot start or complete a character becomes one U+FFFD, and the blank
         // between them survives.
         EXPECT_EQ(o.Header.Observacao, "caf\uFFFD \uFFFD");
         EXPECT_EQ(o.Header.Cliente, "\uFFFD");
       }},
      {"lower-case local with a table", R"({"type":"local","qr_description":"Mesa 07"})",
       [](const ParsedOrder& o) {
         EXPECT_EQ(o.Header.TipoPedido, "MESA 07");
         EXPECT_EQ(o.Header.Mesa, "07");
         EXPECT_EQ(o.Header.Entregar, "N");
       }},
      {"local at a kiosk without a table", R"({"type":" LOCAL ","from":"TOTEM"})",
       header(&OpenDeliveryOrderPatch::TipoPedido, std::string("LOCAL-TOTEM"))},
      {"lower-case pickup at a kiosk", R"({"type":"pickup","from":" Totem "})",
       header(&OpenDeliveryOrderPatch::TipoPedido, std::string("RETIRAR-TOTEM"))},
      {"unknown type delivers", R"({"type":"DRONE"})", header(&OpenDeliveryOrderPatch::Entregar, std::string("S"))},
      {"schedule ending after midnight",
       R"({"schedule_order":{"date":"2026-12-18 00:00:00","start":"23:30","end":"00:15"}})",
       [](const ParsedOrder& o) {
         // Midnight UTC of the 18th is 21:00 of the 17th in São Paulo, so the start is 23:30 of
         // the 17th, or 02:30 UTC. An end of 00:15 is earlier than the start on the clock and
         // therefore falls on the next day, 03:15 UTC, 45 minutes later.
         EXPECT_EQ(o.Header.CreatedAt, UTC(2026, 12, 18, 2, 30));
         EXPECT_EQ(o.Header.DataHoraEntrega, UTC(2026, 12, 18, 3, 15));
       }},
      {"a 24:00 start gives no window: time_max instead",
       R"({"createdAt":"2026-12-18T10:00:00Z","time_max":"2026-12-18T11:00:00Z",
           "schedule_order":{"date":"2026-12-18T00:00:00","start":"24:00","end":"00:30"}})",
       [](const ParsedOrder& o) {
         // The unusable start discards the whole schedule, not just one end of it: the order
         // counts as unscheduled and both times come from the ordinary members.
         EXPECT_FALSE(o.Header.Agendado);
         EXPECT_EQ(o.Header.TipoAtendimento, "E");
         EXPECT_EQ(o.Header.CreatedAt, UTC(2026, 12, 18, 10, 0));
         EXPECT_EQ(o.Header.DataHoraEntrega, UTC(2026, 12, 18, 11, 0));
       }},
      {"unreadable dates stay absent", R"({"createdAt":"31/12/2026","time_max":"2026-02-30T10:00:00"})",
       [](const ParsedOrder& o) {
         // One text has the day first and the other names 30 February; neither makes the order
         // fail.
         EXPECT_FALSE(o.Header.CreatedAt);
         EXPECT_FALSE(o.Header.DataHoraEntrega);
       }},
      {"price times quantity, quantity 0 as 1",
       R"({"items":[{"totalPrice":0,"total":0,"price":7.5,"quantity":2},{"name":"b","quantity":0,"total":-2}]})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Lines.size(), 2u);
         // Both totals are 0, so the price is used: 7.5 * 2 = 15.
         EXPECT_EQ(o.Lines[0].Valor, 15);
         EXPECT_EQ(o.Lines[0].Nome, "Item");
         EXPECT_EQ(o.Lines[1].Quant, 1);
         EXPECT_EQ(o.Lines[1].Valor, -2) << "priced nowhere: the total as it came";
       }},
      {"A, B, C, D tree",
       R"({"items":[{"name":"A","subitems":[{"name":"B","subitems":[{"name":"C"}]}]},{"name":"D","subitems":[]}]})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Lines.size(), 4u);
         // Depth first means D comes after C, so its index is 3, yet it has no parent. Tipo
         // follows from the parent: "P" at the top, "C" at any depth below.
         const std::vector<std::pair<std::string, int>> want{{"A", -1}, {"B", 0}, {"C", 1}, {"D", -1}};
         const std::vector<std::string> tipos{"P", "C", "C", "P"};
         for (std::size_t i = 0; i < 4; ++i) {
           EXPECT_EQ(o.Lines[i].Nome, want[i].first);
           EXPECT_EQ(o.Lines[i].ParentIndex, want[i].second) << i;
           EXPECT_EQ(o.Lines[i].Tipo, tipos[i]) << i;
         }
       }},
      {"long ids and names cut by characters",
       fmt::format(R"({{"items":[{{"name":"{}","externalId":"{}","observation":"{}"}}]}})", std::string(300, 'n'),
                   std::string(200, '1'), std::string(5000, 'o')),
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Lines.size(), 1u);
         EXPECT_EQ(o.Lines[0].Nome.size(), 255u);
         EXPECT_EQ(o.Lines[0].IDItemPlataforma.size(), 150u);
         // Even after the cut, 150 digits are far beyond an integer, so there is no menu code
         // while the text is kept.
         EXPECT_FALSE(o.Lines[0].CodCardapio);
         EXPECT_EQ(o.Lines[0].Obs.size(), 4000u);
       }},
      {"money in capitals with a card text",
       R"({"payments":[{"code":"MONEY","cardSelected":" Elo ","name":"x","value":" 12,50 ","changeFor":20}]})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Payments.size(), 1u);
         // The card text replaces the code but not the name, which comes from "MONEY" whatever its
         // case. The value is 0 because "12,50" with a comma does not read.
         EXPECT_EQ(o.Payments[0], Pay("Dinheiro", "Elo", 0, "N", 20, "Elo"));
       }},
      {"payment names in order",
       R"({"payments":[{"code":"card"},{"code":"other","name":" Vale "},{"code":" x "},
                       {"value":" 7.25 "},{"value":"NaN"},{"value":"Inf"},{"value":"1e999"},{"value":true}]})",
       [](const ParsedOrder& o) {
         ASSERT_EQ(o.Payments.size(), 8u);
         // A name is made up from the code when none is sent, and the generic "Pagamento" is the
         // last resort.
         EXPECT_EQ(o.Payments[0].Nome, "Cartão");
         EXPECT_EQ(o.Payments[1].Nome, "Vale");
         EXPECT_EQ(o.Payments[2].Nome, "Pagamento");
         EXPECT_EQ(o.Payments[2].Code, "x");
         EXPECT_EQ(o.Payments[3].Valor, 7.25);
         // These four give 0 instead of failing the order, unlike a "total" of 1e999, which is an
         // error.
         for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(o.Payments[i].Valor, 0) << i;
       }},
      {"members not listed are ignored", R"({"check":{"a":1},"merchant":[1],"items":[{"name":"a","unit":5,"type":7}]})",
       [](const ParsedOrder& o) { EXPECT_EQ(o.Lines.size(), 1u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseOrder(c.doc);
    ASSERT_TRUE(got) << got.error().message();
    // An ASSERT inside a check leaves only that check, so the remaining rows still run; the ASSERT
    // above ends the whole table.
    c.check(*got);
  }
}

TEST(ParseOrder, Failures) {
  // The prefix tells the stage: "env" when the document itself does not read as JSON or as an
  // object, "order" when a member inside it does not fit. In the last two rows each number is a
  // valid double, but 1e308 + 1e308 and 1e300 * 1e300 are not.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "aa parse env: unexpected end of JSON input"},
      {"{", "aa parse env: unexpected end of JSON input"},
      {"[1]", "aa parse env: json: cannot unmarshal array into an order of type object"},
      {R"({"info":"x"})", "aa parse order: json: cannot unmarshal string into an order of type object"},
      {R"({"info":{"items":[{"name":5}]}})", "aa parse order: json: cannot unmarshal number 5 into member \"name\" of type string"},
      {R"({"items":[{"quantity":"2"}]})", "aa parse order: json: cannot unmarshal string into member \"quantity\" of type float64"},
      {R"({"items":[{"subitems":[1]}]})", "aa parse order: json: cannot unmarshal number into an entry of \"subitems\" of type object"},
      {R"({"total":1e999})", "aa parse order: json: cannot unmarshal number 1e999 into member \"total\" of type float64"},
      {R"({"customer":"Ana"})", "aa parse order: json: cannot unmarshal string into member \"customer\" of type object"},
      {R"({"payments":[{"prepaid":"true"}]})", "aa parse order: json: cannot unmarshal string into member \"prepaid\" of type bool"},
      {R"({"additionalFees":[{"value":1e308},{"value":1e308}]})", "aa parse order: amounts beyond a double"},
      {R"({"items":[{"price":1e300,"quantity":1e300}]})", "aa parse order: amounts beyond a double"},
  };
  for (const auto& [doc, want] : cases) {
    auto got = ParseOrder(doc);
    ASSERT_FALSE(got) << doc;
    EXPECT_EQ(got.error().message(), want) << doc;
  }
}

// Sub-items nested as deep as the JSON reader allows are walked without recursion, on a thread of
// ordinary size; beyond the reader's limit the document does not read.
TEST(ParseOrder, DeepNesting) {
  auto nested = [](int depth) {
    // The outer object and array take 2 of the depth and each level 2 more: for 9000, (9000 - 2) /
    // 2 = 4499 levels.
    const int levels = (depth - 2) / 2;  // {"items":[ and then one {"subitems":[ per level
    std::string doc = R"({"items":[)";
    for (int i = 0; i < levels; ++i) doc += R"({"name":"n","subitems":[)";
    for (int i = 0; i < levels; ++i) doc += "]}";
    return doc + "]}";
  };
  // Starting as failures, the results cannot pass the assertions below unless the worker has
  // really filled them.
  core::Result<ParsedOrder> deep = core::Fail("not run");
  core::Result<ParsedOrder> beyond = core::Fail("not run");
  std::thread worker([&] {
    deep = ParseOrder(nested(9000));
    beyond = ParseOrder(nested(100000));
  });
  // The results are written by the worker and may be read only after this join.
  worker.join();
  ASSERT_TRUE(deep) << deep.error().message();
  ASSERT_EQ(deep->Lines.size(), 4499u);
  // The 4499 lines have indexes 0 to 4498, each the child of the one before, so the last points to
  // 4497.
  EXPECT_EQ(deep->Lines.back().ParentIndex, 4497);
  EXPECT_EQ(deep->Lines.back().Tipo, "C");
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "aa parse env: exceeded max depth");
}

TEST(ParseOrder, LogsOneDebugLine) {
  // Must exist before the parse, or the line would be written before anything captures it.
  testsupport::LogCapture capture;
  ASSERT_TRUE(ParseOrder(Fixture("delivery")));
  auto line = capture.log.FindJson("msg", "pedido parseado");
  ASSERT_TRUE(line) << capture.log.Text();
  EXPECT_EQ((*line)["component"], "anotaai");
  EXPECT_EQ((*line)["display_id"], "4821");
  // Sub-items count too: two items and two sub-items.
  EXPECT_EQ((*line)["item_count"], 4);
  EXPECT_EQ((*line)["payment_count"], 1);
}

}  // namespace
}  // namespace quintaro::anotaai
