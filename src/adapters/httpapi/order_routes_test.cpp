/*
 * Tests the order routes through the complete handler, so routing, key check and answers are
 * covered together. The first tests need no database: they use empty dependencies or a fake
 * orchestrator that records its calls as text. The OrderRoutesDB tests insert rows with SQL, call
 * the routes and compare bodies, tables, audit entries and log records. Empty answers are compared
 * as raw text, because null and [] are different results here.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adapters/httpapi/routes_test_util.hpp"

namespace quintaro::httpapi {
namespace {

using testing::BodyJSON;
using testing::CallV1;
using testing::FakeFees;
using testing::FakeOrderActions;
using testing::kTestKey;
using testing::LogCapture;

// Every route of this file with a code in its path, and what it answers with Deps{}.
struct RouteCase {
  const char* method;
  const char* path;  // "{cod}" stands for the code
  int missing_status;
  // Also used to pick out the orchestrator's routes in the test of bad codes.
  const char* missing_text;
};
// The list route is not in the table because its path has no code; it is checked on its own.
constexpr RouteCase kRoutes[] = {
    {"GET", "/v1/orders/{cod}/raw-json", 503, "database não configurado"},
    {"GET", "/v1/orders/{cod}/lines", 503, "database não configurado"},
    {"GET", "/v1/orders/{cod}/fees", 503, "database não configurado"},
    {"GET", "/v1/orders/{cod}/payments", 503, "database não configurado"},
    {"DELETE", "/v1/orders/{cod}", 503, "database não configurado"},
    {"POST", "/v1/erp/import/{cod}", 503, "orchestrator indisponível"},
    {"POST", "/v1/erp/import-archived/{cod}", 503, "orchestrator indisponível"},
    {"POST", "/v1/orders/{cod}/cancel", 503, "orchestrator indisponível"},
};

// Replaces the 5 characters of "{cod}": "/v1/orders/{cod}/cancel" with 7 becomes
// "/v1/orders/7/cancel". The pattern must contain the mark, otherwise replace gets an invalid
// position and throws.
std::string WithCod(const char* pattern, std::string_view cod) {
  std::string p = pattern;
  return p.replace(p.find("{cod}"), 5, cod);
}

TEST(OrderRoutes, KeyThenDependencyThenCod) {
  Deps none;
  none.Cfg.APIStaticKey = std::string(kTestKey);
  auto h = NewRouter(none);
  for (const auto& rc : kRoutes) {
    const auto path = WithCod(rc.path, "7");
    // The dependency is missing here too, so a 401 shows that the key is checked before it.
    EXPECT_EQ(CallV1(h, rc.method, path, {}, /*with_key=*/false).Status(), 401) << path;
    auto w = CallV1(h, rc.method, path);
    EXPECT_EQ(w.Status(), rc.missing_status) << path;
    EXPECT_EQ(BodyJSON(w), core::Json({{"error", rc.missing_text}})) << path;
  }
  auto list = CallV1(h, "GET", "/v1/orders");
  EXPECT_EQ(list.Status(), 503);
  EXPECT_EQ(BodyJSON(list)["error"], "database não configurado");
}

// A bad code is refused before any store or orchestrator call, the dependency being present.
TEST(OrderRoutes, BadCodIsRefusedBeforeAnyCall) {
  Deps d;
  d.Cfg.APIStaticKey = std::string(kTestKey);
  auto actions = std::make_shared<FakeOrderActions>();
  d.Orchestrator = actions;
  auto h = NewRouter(d);
  // Zero, a negative number, letters, a space on either side, one more than the largest 64-bit
  // signed value (9223372036854775807), an exponent and a hexadecimal form.
  for (std::string_view bad : {"0", "-5", "abc", " 7", "7 ", "9223372036854775808", "1e3", "0x7"}) {
    for (const auto& rc : kRoutes) {
      // The database routes are left out: their dependency is not set here, so they would answer
      // 503 before looking at the code.
      if (std::string_view(rc.missing_text) != "orchestrator indisponível") continue;
      const auto path = WithCod(rc.path, bad);
      auto w = CallV1(h, rc.method, path);
      EXPECT_EQ(w.Status(), 400) << path;
      EXPECT_EQ(BodyJSON(w)["error"], "cod inválido") << path;
    }
  }
  EXPECT_TRUE(actions->calls.empty());
  // A plus sign and leading zeros are accepted, and "+007" reaches the orchestrator as 7. The
  // recorded call also proves that the fake would have noted a call in the loop above.
  EXPECT_EQ(CallV1(h, "POST", "/v1/erp/import/+007").Status(), 202);
  EXPECT_EQ(actions->calls, std::vector<std::string>{"import 7"});
}

TEST(OrderRoutes, ActionsAnswerWithTheOrchestratorsText) {
  // Created before the requests, whose log records are looked up in it further down.
  LogCapture cap;
  Deps d;
  d.Cfg.APIStaticKey = std::string(kTestKey);
  auto actions = std::make_shared<FakeOrderActions>();
  d.Orchestrator = actions;
  auto h = NewRouter(d);

  auto imp = CallV1(h, "POST", "/v1/erp/import/12");
  EXPECT_EQ(imp.Status(), 202);
  EXPECT_EQ(BodyJSON(imp), core::Json({{"status", "accepted"}}));
  EXPECT_EQ(CallV1(h, "POST", "/v1/erp/import-archived/13").Status(), 202);
  auto cancel = CallV1(h, "POST", "/v1/orders/14/cancel");
  EXPECT_EQ(cancel.Status(), 200);
  EXPECT_EQ(BodyJSON(cancel), core::Json({{"status", "cancelled"}}));
  // The exact list shows that each request made one call with its own code, and that a
  // cancellation arrives as status R.
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"import 12", "import-archived 13", "status 14 R"}));
  EXPECT_TRUE(cap.log.FindJson("msg", "pedido cancelado"));

  // From here on the fake refuses with this text. The handlers pass it on unchanged and answer
  // 400, although it speaks of an order that was not found.
  actions->fail = "pedido COD=99 não encontrado";
  for (const char* path : {"/v1/erp/import/99", "/v1/erp/import-archived/99", "/v1/orders/99/cancel"}) {
    auto w = CallV1(h, "POST", path);
    EXPECT_EQ(w.Status(), 400) << path;
    EXPECT_EQ(BodyJSON(w)["error"], "pedido COD=99 não encontrado") << path;
  }
  // Cancel logs its own failure, whereas Release leaves logging to the orchestrator, so this code
  // belongs to the third call.
  auto warn = cap.log.FindJson("code", "ORDER_CANCEL_FAIL");
  ASSERT_TRUE(warn);
  EXPECT_EQ((*warn)["msg"], "falha ao cancelar pedido");
  EXPECT_EQ((*warn)["component"], "httpapi");
}

class OrderRoutesDB : public testing::RoutesDBTest {
 protected:
  // Inserts an order into the live or the archive table and returns its code. For the archive the
  // statement also names COD and supplies the next number, 5000 first; for the live table the
  // column is left out and the database assigns the value.
  std::int64_t addOrder(std::string_view table, std::string_view id, std::string_view platform,
                        std::string_view status, std::string_view doc = "") {
    EXPECT_TRUE(db().Exec(fmt::format("INSERT INTO {} ({}CODPEDIDO, PLATAFORMA, STATUS, JSONPEDIDO) VALUES "
                                      "({}'{}', '{}', '{}', '{}')",
                                      table, table == "ifoodmovimentoam" ? "COD, " : "",
                                      table == "ifoodmovimentoam" ? std::to_string(next_archived_++) + ", " : "", id,
                                      platform, status, doc)));
    return lastCod(table);
  }
  // The order ids in the sequence of the answer. A body that is not an array comes back as one
  // entry in angle brackets, so a null list can be written as an expected value and a failure
  // shows the text received.
  std::vector<std::string> ids(const ResponseWriter& w) {
    std::vector<std::string> out;
    auto j = BodyJSON(w);
    if (!j.is_array()) return {"<" + w.Body() + ">"};
    for (const auto& o : j) out.push_back(o["cod_pedido"]);
    return out;
  }
  // The fixture is created anew for each test, so the archive codes start at 5000 every time and
  // do not repeat within a test.
  std::int64_t next_archived_ = 5000;
};

TEST_F(OrderRoutesDB, ListPicksRowsByStatus) {
  auto h = router();
  // Called before any row is inserted, to get the answer for an empty table.
  auto empty = CallV1(h, "GET", "/v1/orders");
  EXPECT_EQ(empty.Status(), 200);
  EXPECT_EQ(empty.Body(), "null\n");

  // The status also serves as the order id, so the expected lists show directly which statuses
  // were picked.
  for (const char* st : {"P", "A", "I", "C", "R", "CANSOLICITADO"}) addOrder("ifoodmovimento", st, "TD", st);
  addOrder("ifoodmovimentoam", "sold", "IF", "F");
  addOrder("ifoodmovimentoam", "unsold", "IF", "F");
  // Gives the archived order "sold" its sale in the ERP table, while "unsold" has none; the last
  // two checks depend on this.
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD) VALUES (1, 'sold')"));

  // The newest comes first, so this is the reverse of the insertion above. The two archived orders
  // must not appear.
  const std::vector<std::string> all = {"CANSOLICITADO", "R", "C", "I", "A", "P"};
  // The filter ignores case and can cover more than the named status: "a" also brings I, and "r"
  // also brings CANSOLICITADO, while C brings itself alone. The status f reads the archive, and
  // the unknown Z yields the null body.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", all},
      {"?status=ALL", all},
      {"?status=%20all%20", all},
      {"?status=*", all},
      {"?status=a", {"I", "A"}},
      {"?status=r", {"CANSOLICITADO", "R"}},
      {"?status=C", {"C"}},
      {"?status=Z", {"<null\n>"}},
      {"?status=f", {"unsold", "sold"}},
  };
  for (const auto& c : cases) {
    auto w = CallV1(h, "GET", "/v1/orders" + c.query);
    EXPECT_EQ(w.Status(), 200) << c.query;
    EXPECT_EQ(ids(w), c.want) << c.query;
  }
  auto archived = BodyJSON(CallV1(h, "GET", "/v1/orders?status=f"));
  // The archive is also listed newest first, so index 0 is "unsold", the one without a sale.
  EXPECT_EQ(archived[0]["sem_venda_erp"], true);
  EXPECT_EQ(archived[1]["sem_venda_erp"], false);
}

TEST_F(OrderRoutesDB, DetailsOfAnOrder) {
  auto h = router();
  // An order without lines, payments or document: the three reads below answer 200, but payments
  // give null where the others give [].
  const auto bare = addOrder("ifoodmovimento", "bare", "TD", "P");
  auto lines = CallV1(h, "GET", fmt::format("/v1/orders/{}/lines", bare));
  EXPECT_EQ(lines.Status(), 200);
  EXPECT_EQ(lines.Body(), "[]\n");
  EXPECT_EQ(CallV1(h, "GET", fmt::format("/v1/orders/{}/payments", bare)).Body(), "null\n");
  EXPECT_EQ(CallV1(h, "GET", fmt::format("/v1/orders/{}/fees", bare)).Body(), "[]\n");

  // The spaces and the characters <, > and & are there on purpose, to show how the stored document
  // is written out again.
  const auto full = addOrder("ifoodmovimento", "full", "TD", "P", R"({"id": "full", "note": "<b>&"})");
  // Both inserts use the same code through the index {0}, which ties the line and the payment to
  // this order.
  ASSERT_TRUE(db().Exec(fmt::format("INSERT INTO ifooddetmovimento (CODMOV, NOME, VALOR, QUANT, CODPAI) VALUES "
                                    "({0}, 'Pizza', 30, 1, 0); "
                                    "INSERT INTO ifoodpagamentos (CODMOV, NOME, CODE, VALOR, PREPAGO) VALUES "
                                    "({0}, 'Pix', 'PIX', 30, 'S')",
                                    full)));
  auto l = BodyJSON(CallV1(h, "GET", fmt::format("/v1/orders/{}/lines", full)));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["nome"], "Pizza");
  auto p = BodyJSON(CallV1(h, "GET", fmt::format("/v1/orders/{}/payments", full)));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["code"], "PIX");

  auto raw = CallV1(h, "GET", fmt::format("/v1/orders/{}/raw-json", full));
  EXPECT_EQ(raw.Status(), 200);
  EXPECT_EQ(raw.Header().Value("Content-Type"), "application/json");
  EXPECT_EQ(raw.Body(), fmt::format("{{\"cod\":{},\"cod_pedido\":\"full\",\"plataforma\":\"TD\",\"raw_json\":"
                                    "{{\"id\":\"full\",\"note\":\"\\u003cb\\u003e\\u0026\"}}}}\n",
                                    full));
  // A stored document that is not JSON still answers, as a string.
  const auto broken = addOrder("ifoodmovimento", "broken", "TD", "P", "{not json");
  auto b = CallV1(h, "GET", fmt::format("/v1/orders/{}/raw-json", broken));
  EXPECT_EQ(b.Status(), 200);
  EXPECT_EQ(BodyJSON(b)["raw_json"], "{not json");
  // No order has this code. The raw document answers 404 here, where the fees route gives an empty
  // list for the same code.
  auto missing = CallV1(h, "GET", "/v1/orders/999999/raw-json");
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(BodyJSON(missing)["error"], "pedido não encontrado");
}

TEST_F(OrderRoutesDB, FeesOnlyForOpenDeliveryCodesAsStored) {
  auto fees = std::make_shared<FakeFees>();
  // Set before router() builds the handler, so that the fees route finds the parser.
  deps_.Fees = fees;
  auto h = router();
  // The first four orders hold the same document, so the platform code alone decides between them;
  // the fifth has the right code but no document.
  const auto td = addOrder("ifoodmovimento", "td", "TD", "P", R"({"otherFees":[]})");
  const auto ifood = addOrder("ifoodmovimento", "if", "IF", "P", R"({"otherFees":[]})");
  const auto padded = addOrder("ifoodmovimento", "padded", " td", "P", R"({"otherFees":[]})");
  const auto lower = addOrder("ifoodmovimento", "lower", "td", "P", R"({"otherFees":[]})");
  const auto empty = addOrder("ifoodmovimento", "empty", "TD", "P", "");
  for (auto cod : {ifood, padded, lower, empty, std::int64_t{999999}}) {
    auto w = CallV1(h, "GET", fmt::format("/v1/orders/{}/fees", cod));
    EXPECT_EQ(w.Status(), 200) << cod;
    EXPECT_EQ(w.Body(), "[]\n") << cod;
  }
  // The parser was not called for any of the five codes, so the empty lists come from the
  // handler's own checks.
  EXPECT_TRUE(fees->docs.empty());
  auto w = CallV1(h, "GET", fmt::format("/v1/orders/{}/fees", td));
  // The stored document lists no fees, so this entry is the fake's fixed answer; it shows that the
  // parser's result reaches the client.
  EXPECT_EQ(w.Body(), "[{\"tipo\":\"SERVICE_FEE\",\"nome\":\"Taxa de serviço\",\"valor\":1.5}]\n");
  EXPECT_EQ(fees->docs, std::vector<std::string>{R"({"otherFees":[]})"});
}

TEST_F(OrderRoutesDB, DeleteLiveArchivedAndAbsent) {
  LogCapture cap;
  auto h = router();
  const auto live = addOrder("ifoodmovimento", "live-1", "TD", "P");
  // A line and a payment are added so that the deletion has dependent rows to remove along with
  // the order.
  ASSERT_TRUE(db().Exec(fmt::format("INSERT INTO ifooddetmovimento (CODMOV, NOME) VALUES ({0}, 'x'); "
                                    "INSERT INTO ifoodpagamentos (CODMOV, NOME) VALUES ({0}, 'y')",
                                    live)));
  const auto archived = addOrder("ifoodmovimentoam", "arch-1", "IF", "F");

  auto w = CallV1(h, "DELETE", fmt::format("/v1/orders/{}", live));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(BodyJSON(w), core::Json({{"status", "ok"}}));
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM ifoodmovimento WHERE COD={}", live)), "0");
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM ifooddetmovimento WHERE CODMOV={}", live)), "0");
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM ifoodpagamentos WHERE CODMOV={}", live)), "0");
  // The same route also deletes from the archive; the caller does not say which table holds the
  // code.
  EXPECT_EQ(CallV1(h, "DELETE", fmt::format("/v1/orders/{}", archived)).Status(), 200);
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM ifoodmovimentoam WHERE COD={}", archived)), "0");
  auto absent = CallV1(h, "DELETE", "/v1/orders/999999");
  EXPECT_EQ(absent.Status(), 404);
  EXPECT_EQ(BodyJSON(absent)["error"], "pedido não encontrado");

  auto entries = audit_->Entries();
  // Three deletions were requested but two entries exist: the absent order must leave none.
  ASSERT_EQ(entries.size(), 2u);
  ports::AuditEntry want;
  want.CodPedido = "live-1";
  want.Plataforma = "TD";
  want.Acao = "order_delete";
  want.Direcao = "INT";
  want.Info = "pedido excluído manualmente pela UI";
  // The whole entry is compared, so the fields not set above must have kept their defaults. The
  // direction is written out as "INT" to pin the value that is stored.
  EXPECT_EQ(entries[0], want);
  EXPECT_EQ(entries[1].CodPedido, "arch-1");
  // Looked up by order id because both deletions log the same message.
  auto warn = cap.log.FindJson("order_id", "arch-1");
  ASSERT_TRUE(warn);
  EXPECT_EQ((*warn)["msg"], "pedido excluído manualmente");
  EXPECT_EQ((*warn)["platform"], "IF");
}

}  // namespace
}  // namespace quintaro::httpapi
