/*
 * Drives the archive routes through the router that NewRouter builds, with a fake archive and a
 * fake replayer behind it. A test sets the rows, the total, an error text or a replay result on
 * the fakes, sends a request, then checks both the answer and the calls the fakes recorded. The
 * recorded calls matter as much as the status: they show that refused input stops before the
 * ports, and that accepted values arrive in the expected form.
 */
#include "adapters/httpapi/archive_routes.hpp"

#include <gtest/gtest.h>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/route_fakes_test_util.hpp"
#include "adapters/httpapi/routes_test_util.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace quintaro::httpapi {
namespace {

using testing::BodyJSON;
using testing::Call;
using testing::FakeArchive;
using testing::FakeReplayer;
using namespace std::chrono_literals;

// The rig keeps shared pointers to the same fakes the router holds, so a test can change their
// data or read their records after the router is built.
struct ArchiveRig {
  std::shared_ptr<FakeArchive> archive = std::make_shared<FakeArchive>();
  std::shared_ptr<FakeReplayer> replayer = std::make_shared<FakeReplayer>();
  Handler h;
  ArchiveRig() {
    Deps d;
    d.Cfg.APIStaticKey = std::string(testing::kTestKey);
    d.JSONArchive = archive;
    d.Replayer = replayer;
    // Deps is moved into the router, so the dependencies have to be set before this line.
    h = NewRouter(std::move(d));
  }
  ResponseWriter Do(std::string_view method, std::string_view path, std::string body = {}) {
    return testing::CallV1(h, method, path, std::move(body));
  }
};

// Builds a row whose order id follows from its cod: Row(9, ...) has the order "o9". Platform and
// time are the same for each row.
ports::JSONArchiveRow Row(std::int64_t cod, std::string doc) {
  ports::JSONArchiveRow r;
  r.COD = cod;
  r.CODPedido = "o" + std::to_string(cod);
  r.Plataforma = "IF";
  // Given as local civil time, the way the routes read their time bounds.
  r.DataHora = core::FromLocalCivil(core::CivilTime{.year = 2025, .month = 5, .day = 4, .hour = 13, .minute = 22});
  r.JSONBytes = std::move(doc);
  return r;
}

TEST(ArchiveRoutes, ListPassesTheQueryAndEchoesLimitAndOffset) {
  struct Case {
    std::string query;
    int limit, offset;
  };
  // Each bad limit falls back to 100, while an offset of -5 is kept and "7x" becomes 0. %2B is an
  // encoded plus, so "%2B25" checks that a signed number is read.
  const Case cases[] = {
      {"", 100, 0},           {"?limit=0", 100, 0},      {"?limit=-1", 100, 0}, {"?limit=abc", 100, 0},
      {"?limit=600", 600, 0}, {"?limit=%2B25", 25, 0},   {"?offset=-5", 100, -5}, {"?offset=7x", 100, 0},
      {"?limit=25&offset=50", 25, 50},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case keeps the count of recorded lists at exactly one.
    ArchiveRig rig;
    rig.archive->total = 3;
    auto w = rig.Do("GET", "/v1/admin/json-archive" + c.query);
    ASSERT_EQ(w.Status(), 200) << c.query << " " << w.Body();
    ASSERT_EQ(rig.archive->lists.size(), 1u);
    EXPECT_EQ(rig.archive->lists[0].limit, c.limit) << c.query;
    EXPECT_EQ(rig.archive->lists[0].offset, c.offset) << c.query;
    // An empty page: rows null, the true total.
    EXPECT_EQ(w.Body(), "{\"limit\":" + std::to_string(c.limit) + ",\"offset\":" + std::to_string(c.offset) +
                            ",\"rows\":null,\"total\":3}\n")
        << c.query;
  }

  ArchiveRig rig;
  rig.archive->rows = {Row(9, "{}")};
  rig.archive->total = 1;
  // The encoded blanks around platform, search and "to" must be trimmed. %25 and %27 decode to a
  // percent sign and a quote, which must reach the reader unescaped, together with the underscore.
  auto w = rig.Do("GET",
                  "/v1/admin/json-archive?plataforma=%20IF%20&search=%20Jos%C3%A9%25_%27%20&from=2025-05-04T00:00"
                  "&to=%202025-05-04T23:59:59%20");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  const auto& call = rig.archive->lists.at(0);
  EXPECT_EQ(call.platform, "IF");
  EXPECT_EQ(call.search, "José%_'");
  // The bound was sent as 00:00 without seconds, which are filled in as zero.
  EXPECT_EQ(core::FormatDateTime(call.from, true), "2025-05-04 00:00:00");
  EXPECT_EQ(core::FormatDateTime(call.to, true), "2025-05-04 23:59:59");
  auto body = core::Json::parse(w.Body());
  ASSERT_EQ(body["rows"].size(), 1u);
  EXPECT_EQ(body["rows"][0]["cod"], 9);
  EXPECT_EQ(body["rows"][0]["cod_pedido"], "o9");
  // The list leaves the document out; it is served by the single-row route.
  EXPECT_FALSE(body["rows"][0].contains("json"));
}

TEST(ArchiveRoutes, ListRefusesMalformedTimesFromFirst) {
  struct Case {
    std::string query, error;
  };
  // A date alone, a blank in place of the T, a day-first date and month 13 are all refused, with
  // the received text quoted. In the fourth case both bounds are bad and the error must name
  // "from", although "to" comes first in the query.
  const Case cases[] = {
      {"?from=2025-05-04", R"(data/hora inválida: "2025-05-04")"},
      {"?from=2025-05-04%2013:00", R"(data/hora inválida: "2025-05-04 13:00")"},
      {"?from=04-05-2025T13:00", R"(data/hora inválida: "04-05-2025T13:00")"},
      {"?to=2025-05-04&from=bad", R"(data/hora inválida: "bad")"},
      {"?from=2025-05-04T00:00&to=2025-13-01T00:00", R"(data/hora inválida: "2025-13-01T00:00")"},
  };
  for (const auto& c : cases) {
    ArchiveRig rig;
    auto w = rig.Do("GET", "/v1/admin/json-archive" + c.query);
    EXPECT_EQ(w.Status(), 400) << c.query;
    EXPECT_EQ(core::Json::parse(w.Body())["error"], c.error) << c.query;
    // The refusal must come before the reader is called.
    EXPECT_TRUE(rig.archive->lists.empty()) << c.query;
  }
  ArchiveRig rig;
  // A reader error is answered with its text unchanged.
  rig.archive->fail = "ifoodpedidosjson count: connection lost";
  auto w = rig.Do("GET", "/v1/admin/json-archive");
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(core::Json::parse(w.Body())["error"], "ifoodpedidosjson count: connection lost");
}

TEST(ArchiveRoutes, RowEmbedsTheDocumentOrServesItAsText) {
  ArchiveRig rig;
  // One row for each kind of document: JSON, text that does not parse, and nothing at all.
  rig.archive->rows = {Row(1, R"({"z":1.50, "a":"<b>&"})"), Row(2, "not json {"), Row(3, "")};
  auto ok = rig.Do("GET", "/v1/admin/json-archive/1");
  ASSERT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.Header().Value("Content-Type"), "application/json");
  // Formatted by the same function the route uses, so the expected text holds in whatever time
  // zone the test runs.
  const std::string when = core::FormatRFC3339NanoLocal(rig.archive->rows[0].DataHora);
  // Members in key order; the document as it was, numbers and member order kept, compacted.
  EXPECT_EQ(ok.Body(), R"({"cod":1,"cod_pedido":"o1","data_hora":")" + when +
                           R"(","json":{"z":1.50,"a":"\u003cb\u003e\u0026"},"json_bytes":22,"plataforma":"IF"})"
                           "\n");
  auto text = core::Json::parse(rig.Do("GET", "/v1/admin/json-archive/2").Body());
  // Text that is not JSON comes back as a JSON string, and its 10 bytes are counted without the
  // quotes.
  EXPECT_EQ(text["json"], "not json {");
  EXPECT_EQ(text["json_bytes"], 10);
  auto empty = core::Json::parse(rig.Do("GET", "/v1/admin/json-archive/3").Body());
  EXPECT_EQ(empty["json"], "");
  EXPECT_EQ(empty["json_bytes"], 0);

  struct Case {
    std::string cod;
    int status;
    std::string error;
  };
  // 0, -1 and "abc" are refused as input, while 99 is a valid cod with no row, hence 404.
  const Case cases[] = {{"0", 400, "cod inválido"},
                        {"-1", 400, "cod inválido"},
                        {"abc", 400, "cod inválido"},
                        {"99", 404, "registro não encontrado"}};
  for (const auto& c : cases) {
    // Reading and replaying must refuse a bad cod in the same way, so each case runs against both
    // routes.
    for (std::string method : {"GET", "POST"}) {
      auto w = rig.Do(method, "/v1/admin/json-archive/" + c.cod + (method == "POST" ? "/replay" : ""));
      EXPECT_EQ(w.Status(), c.status) << method << " " << c.cod;
      EXPECT_EQ(core::Json::parse(w.Body())["error"], c.error) << method << " " << c.cod;
    }
  }
  rig.archive->fail = "read failed";
  for (std::string path : {"/v1/admin/json-archive/1", "/v1/admin/json-archive/1/replay"}) {
    auto w = rig.Do(path.ends_with("replay") ? "POST" : "GET", path);
    EXPECT_EQ(w.Status(), 500) << path;
    EXPECT_EQ(core::Json::parse(w.Body())["error"], "read failed") << path;
  }
  // Covers all the requests above: no bad cod, missing row or failed read may reach the replayer.
  EXPECT_TRUE(rig.replayer->calls.empty());
}

TEST(ArchiveRoutes, ReplayRunsTheStoredRowAndAnswers200Whatever) {
  ArchiveRig rig;
  rig.archive->rows = {Row(4, R"({"id":"o4"})")};
  // A failed replay is a result and not a request error, so the status stays 200 and the failure
  // is told in the body.
  rig.replayer->result.Success = false;
  rig.replayer->result.Error = "plataforma não suportada";
  auto w = rig.Do("POST", "/v1/admin/json-archive/4/replay");
  ASSERT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Body(),
            R"({"cod_pedido":"o4","plataforma":"IF","result":{"steps":[],"success":false,"error":"plataforma não suportada"}})"
            "\n");
  // The fake records platform, order and document in one string, which shows that the stored text
  // was passed on unchanged.
  EXPECT_EQ(rig.replayer->calls, std::vector<std::string>{R"(replay:IF:o4:{"id":"o4"})"});
  // At most 60 seconds and not exactly 60, because the deadline starts before the row is read.
  EXPECT_LE(*rig.replayer->remaining.at(0), 60s);
}

TEST(ArchiveRoutes, ImportChecksTheBodyAndPassesTheDocumentAsReceived) {
  struct Case {
    std::string name, body;
    int status;
    std::string error;
  };
  // The two messages separate a body of the wrong shape from one that lacks a value. An object
  // under "json" is refused because the document must be sent as text. A null body reads as having
  // no members, so it gets the second message.
  const Case cases[] = {
      {"empty", "", 400, "body inválido"},
      {"not JSON", "{plataforma:", 400, "body inválido"},
      {"not an object", "[1]", 400, "body inválido"},
      {"member of another type", R"({"plataforma":"IF","json":{"id":1}})", 400, "body inválido"},
      {"blank platform", R"({"plataforma":"  ","json":"{}"})", 400, "plataforma e json são obrigatórios"},
      {"blank document", R"({"plataforma":"IF","json":" \n "})", 400, "plataforma e json são obrigatórios"},
      {"nothing", "null", 400, "plataforma e json são obrigatórios"},
  };
  for (const auto& c : cases) {
    ArchiveRig rig;
    auto w = rig.Do("POST", "/v1/admin/json-archive/import", c.body);
    EXPECT_EQ(w.Status(), c.status) << c.name;
    EXPECT_EQ(core::Json::parse(w.Body())["error"], c.error) << c.name;
    EXPECT_TRUE(rig.replayer->calls.empty()) << c.name;
  }

  ArchiveRig rig;
  rig.replayer->found_id = "o9";
  rig.replayer->result.Success = true;
  // Three rules in one request: " dd " becomes "DD", the document keeps its outer blanks, and the
  // text after the first JSON value is ignored.
  auto w = rig.Do("POST", "/v1/admin/json-archive/import", R"({"plataforma":" dd ","json":" {\"id\":\"o9\"} "} and more)");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  EXPECT_EQ(w.Body(), R"({"cod_pedido":"o9","plataforma":"DD","result":{"steps":[],"success":true}})"
                      "\n");
  // The place between the two colons, where a replay entry has its order, is empty: an import
  // starts without an order id.
  EXPECT_EQ(rig.replayer->calls, std::vector<std::string>{R"(import:DD:: {"id":"o9"} )"});
  EXPECT_LE(*rig.replayer->remaining.at(0), 60s);
}

}  // namespace
}  // namespace quintaro::httpapi
