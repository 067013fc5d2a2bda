// The iFood, archive, update and maintenance routes over the real objects start-up gives them:
// the ERP store on MariaDB, the audit writer, the replayer, the updater, and iFood clients talking
// to a fake iFood.
#include <gtest/gtest.h>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/maintenance_routes.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/routes_test_util.hpp"
#include "adapters/mysql/audit_repo.hpp"
#include "adapters/mysql/integration_repo_test_util.hpp"
#include "app/replayer.hpp"
#include "app/updater.hpp"
#include "boot/api_adapters.hpp"
#include "boot/order_parsers.hpp"
#include "core/encoding.hpp"
#include "core/json.hpp"
#include "platform/ifood/client_test_util.hpp"
#include "platform/ifood/worker.hpp"
#include "support/ifood_orders.hpp"

namespace quintaro::boot {
namespace {

using testsupport::Answer;

// A hub that never offers anything.
class NoUpdates final : public app::UpdateSource {
 public:
  // A 404 with an empty body is how this hub says that there is no release; the address and the
  // size limit are ignored.
  core::Result<app::HubAnswer> Get(const core::Context&, const std::string&, std::size_t) override {
    return app::HubAnswer{404, ""};
  }
  // Neither callback is called, so a caller gets no size and no data, only the 404.
  core::Result<int> Download(const core::Context&, const std::string&,
                             const std::function<void(std::optional<std::int64_t>)>&,
                             const std::function<bool(std::string_view)>&) override {
    return 404;
  }
};

// One linked iFood account served by its own fake iFood.
struct IFoodAccount {
  // Declared before `client` because the constructor needs the peer's address and tokens to build
  // the client; members are destroyed in reverse, so the peer also outlives this reference to the
  // client.
  testsupport::FakeIFoodPeer peer;
  std::shared_ptr<ifood::Client> client;
  explicit IFoodAccount(const std::string& idconta) {
    auto [access, refresh] = peer.IssueTokens();
    auto cfg = ifood::testutil::ReadyConfig(peer.URL());
    cfg.AccessToken = access;
    cfg.RefreshToken = refresh;
    // Both expiries lie ahead, one hour and one day, so the client starts with tokens the peer
    // itself issued and that are still valid for the length of a test.
    cfg.AccessTokenExpiry = core::RealClock().Now() + std::chrono::hours(1);
    cfg.RefreshTokenExpiry = core::RealClock().Now() + std::chrono::hours(24);
    client = std::make_shared<ifood::Client>(
        ifood::ClientParts{.cfg = cfg, .hc = ifood::testutil::FastHttpClient(), .store = nullptr, .idconta = idconta});
  }
};

// Builds one router over real stores and two fake iFood accounts, "default" and "B". The closures
// in the router capture `this` and read the members when called, so `h_` is declared last and is
// destroyed before the accounts it reaches.
class APIRoutesTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    mysql::RepoTest::SetUp();
    // The base set-up can skip or fail without leaving this function, so both are checked before
    // `pool_` and `repo_` are used.
    if (IsSkipped() || HasFatalFailure()) return;
    audit_ = mysql::NewAuditRepo(pool_);
    app::UpdaterOptions uo;
    uo.current_version = "2026.12.01";
    uo.hub_base_url = "http://127.0.0.1:9/hub";
    uo.source = std::make_shared<NoUpdates>();
    // Restarting is replaced by a no-op, which keeps the updater from touching the test process.
    uo.restart = [](const std::string&) {};
    updater_ = std::make_shared<app::Updater>(std::move(uo));

    httpapi::Deps d;
    d.Cfg.APIStaticKey = std::string(httpapi::testing::kTestKey);
    d.DB = NewAPIDatabase(pool_);
    d.IFoodStore = repo_;
    d.JSONArchive = repo_;
    d.Audit = audit_;
    d.Replayer = NewAPIReplayer(app::NewReplayer(repo_, repo_, audit_, OrderParsers()));
    d.Updater = NewAPIUpdater(updater_);
    d.IFoodClient = [this] { return NewAPIIFoodClient(def_.client); };
    // An id other than "default" or "B" gives a null client, which is how the routes learn that
    // the account is not linked.
    d.IFoodClientByConta = [this](std::string_view id) {
      if (id == "default") return NewAPIIFoodClient(def_.client);
      return id == "B" ? NewAPIIFoodClient(b_.client) : nullptr;
    };
    ifood::IngestDeps pass;
    pass.Store = repo_;
    pass.Audit = audit_;
    // `pass` is copied into the closure because the local one is gone when SetUp returns. The
    // route hands over the adapter type, so the native client has to be taken out of it first;
    // without one the pass does nothing.
    d.IFoodIngest = [pass](const core::Context& ctx, httpapi::IFoodAccountClient& c) {
      if (auto native = NativeIFoodClient(c)) ifood::RunOnce(ctx, *native, pass);
    };
    h_ = httpapi::NewRouter(std::move(d));
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when `audit_` is still null. The writer
    // is closed before the base class takes down what it writes to.
    if (audit_) audit_->Close();
    mysql::RepoTest::TearDown();
  }

  httpapi::ResponseWriter Do(std::string_view method, std::string_view path, std::string body = {}) {
    return httpapi::testing::CallV1(h_, method, path, std::move(body));
  }
  static core::Json Body(const httpapi::ResponseWriter& w) { return httpapi::testing::BodyJSON(w); }

  // "ACAO/PLATAFORMA" of every audit row, once the writer has drained.
  std::vector<std::string> AuditRows() {
    audit_->Close();
    std::vector<std::string> out;
    // INFO is read as a third part after the two codes, NULL columns become empty strings, and the
    // order by COD keeps the rows in the sequence of their keys.
    for (const auto& r : db().Query("SELECT ACAO, PLATAFORMA, CAST(INFO AS CHAR) FROM ifoodlogs ORDER BY COD")) {
      out.push_back(r[0].value_or("") + "/" + r[1].value_or("") + "/" + r[2].value_or(""));
    }
    audit_ = mysql::NewAuditRepo(pool_);  // later requests keep a live writer
    return out;
  }

  std::shared_ptr<mysql::AuditRepo> audit_;
  std::shared_ptr<app::Updater> updater_;
  IFoodAccount def_{"default"};
  IFoodAccount b_{"B"};
  httpapi::Handler h_;
};

// Rows 1 and 5 lie one second outside 4 May 2025, and rows 2 and 4 sit on its first and last
// second, so an error of one second at either bound changes the result.
TEST_F(APIRoutesTest, ArchiveListBoundsSearchAndPaging) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodpedidosjson (COD, CODPEDIDO, DATAHORA, `JSON`, PLATAFORMA) VALUES "
      "(1, 'a', '2025-05-03 23:59:59', '{\"n\":1}', 'IF'), "
      "(2, 'b', '2025-05-04 00:00:00', '{\"n\":\"100% _x_\"}', 'IF'), "
      "(3, 'c', '2025-05-04 12:30:00', '{\"n\":\"O''Brien\"}', 'DD'), "
      "(4, 'd', '2025-05-04 23:59:59', UNHEX('7B226E223A224A6F73E9227D'), 'IF'), "
      "(5, 'e', '2025-05-05 00:00:00', '{\"n\":5}', 'IF')"));
  // Row 4 holds {"n":"José"} in Windows-1252.

  auto cods = [](const core::Json& body) {
    std::vector<std::int64_t> out;
    // A null `rows` is read as an empty list so that the comparison below works for a page without
    // rows too.
    if (body["rows"].is_null()) return out;
    for (const auto& r : body["rows"]) out.push_back(r["cod"].get<std::int64_t>());
    return out;
  };
  struct Case {
    std::string query;
    std::vector<std::int64_t> cods;
    std::int64_t total;
  };
  // Both bounds are inclusive, and "23:59" means 23:59:00, which leaves out row 4 at 23:59:59.
  // Searching ignores case and accents, yet takes % and _ literally: "%25" decodes to "%" and
  // finds only row 2. The total counts all matches, not the page: limit 2 with offset -5 starts at
  // the first row and gives {5, 4} of 5, and offset 10 gives no rows but still a total of 5.
  const Case cases[] = {
      {"?from=2025-05-04T00:00&to=2025-05-04T23:59:59", {4, 3, 2}, 3},
      {"?from=2025-05-04T00:00&to=2025-05-04T23:59", {3, 2}, 2},
      {"?plataforma=%20IF%20&from=2025-05-04T00:00&to=2025-05-04T23:59:59", {4, 2}, 2},
      {"?search=JOSE", {4}, 1},
      {"?search=jos%C3%A9", {4}, 1},
      {"?search=%25", {2}, 1},
      {"?search=_x", {2}, 1},
      {"?search=o%27brien", {3}, 1},
      {"?limit=2&offset=-5", {5, 4}, 5},
      {"?limit=600&offset=3", {2, 1}, 5},
      {"?offset=10", {}, 5},
  };
  for (const auto& c : cases) {
    auto w = Do("GET", "/v1/admin/json-archive" + c.query);
    ASSERT_EQ(w.Status(), 200) << c.query << " " << w.Body();
    auto body = Body(w);
    EXPECT_EQ(cods(body), c.cods) << c.query;
    EXPECT_EQ(body["total"], c.total) << c.query;
    if (c.cods.empty()) {
      // An empty page is served as null, not as an empty array, and clients see that difference.
      EXPECT_TRUE(body["rows"].is_null()) << c.query;
    }
  }

  auto row = Body(Do("GET", "/v1/admin/json-archive/4"));
  EXPECT_EQ(row["json"], (core::Json{{"n", "José"}}));
  // The stored text has 12 bytes, with é as the single byte E9; in UTF-8 that letter takes two,
  // which makes 13.
  EXPECT_EQ(row["json_bytes"], 13);  // as served, in UTF-8
  EXPECT_EQ(row["cod_pedido"], "d");
  // Only the start is compared, which leaves open what follows the seconds, such as a zone offset.
  EXPECT_TRUE(row["data_hora"].get<std::string>().starts_with("2025-05-04T23:59:59")) << row;
}

TEST_F(APIRoutesTest, ReplayOfAnArchivedIFoodOrderMakesALiveRow) {
  const std::string doc = testsupport::ReadIFoodFixture("delivery_benefits");
  const std::string id = core::Json::parse(doc)["id"];
  // The document goes in as hex through UNHEX, so quotes and backslashes in the JSON need no SQL
  // escaping.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodpedidosjson (COD, CODPEDIDO, DATAHORA, `JSON`, PLATAFORMA) VALUES (7, '" + id +
                        "', NOW(), UNHEX('" + core::HexEncode(doc) + "'), 'IF')"));
  auto w = Do("POST", "/v1/admin/json-archive/7/replay");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  auto body = Body(w);
  EXPECT_EQ(body["plataforma"], "IF");
  EXPECT_EQ(body["cod_pedido"], id);
  EXPECT_EQ(body["result"]["success"], true) << body;
  // A replayed order enters the live table with status P, like the pending rows the other tests
  // seed.
  EXPECT_EQ(scalar("SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO = '" + id + "'"), "P");
}

// The call itself answers 200 although the document is no order; the failure is reported inside
// `result`, with an empty order code, and no live row is made. The lower-case "if" comes back as
// "IF".
TEST_F(APIRoutesTest, ImportOfSomethingThatIsNoOrder) {
  auto w = Do("POST", "/v1/admin/json-archive/import", R"({"plataforma":"if","json":"{\"id\":\"x1\"}"})");
  ASSERT_EQ(w.Status(), 200) << w.Body();
  auto body = Body(w);
  EXPECT_EQ(body["plataforma"], "IF");
  EXPECT_EQ(body["cod_pedido"], "");
  EXPECT_EQ(body["result"]["success"], false);
  EXPECT_NE(body["result"]["error"].get<std::string>().find("IF"), std::string::npos) << body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodmovimento"), "0");
}

TEST_F(APIRoutesTest, ClearEmptiesEveryIntegrationTableAndAuditsOnce) {
  // An ASSERT inside a lambda leaves only the lambda, so the count check after the first call is
  // what stops the test when seeding failed.
  auto seed = [&] {
    for (const char* t : {"ifoodmovimento", "ifoodmovimentoam"}) {
      ASSERT_TRUE(db().Exec(std::string("INSERT INTO ") + t + " (COD, CODPEDIDO, PLATAFORMA, STATUS) VALUES (1, 'x', 'IF', 'P')"));
    }
    for (const char* t : {"ifooddetmovimento", "ifooddetmovimentoam"}) {
      ASSERT_TRUE(db().Exec(std::string("INSERT INTO ") + t + " (COD, CODMOV, NOME, VALOR, QUANT) VALUES (1, 1, 'Pizza', 10, 1)"));
    }
    for (const char* t : {"ifoodpagamentos", "ifoodpagamentosam"}) {
      ASSERT_TRUE(db().Exec(std::string("INSERT INTO ") + t + " (COD, CODMOV, VALOR) VALUES (1, 1, 10)"));
    }
  };
  // Each table holds one row or none, so the counts joined together read as one digit per table:
  // "111111" is all six filled, "000000" all six empty.
  auto counts = [&] {
    std::string out;
    for (auto t : httpapi::kPlatformTables) out += scalar("SELECT COUNT(*) FROM " + std::string(t));
    return out;
  };
  seed();
  ASSERT_EQ(counts(), "111111");
  // The second round finds the tables already empty and must answer the same; two calls therefore
  // leave two audit entries, one per call and not one per table.
  for (int round = 0; round < 2; ++round) {
    auto w = Do("DELETE", "/v1/admin/clear-platforms");
    EXPECT_EQ(w.Status(), 200) << round;
    EXPECT_EQ(w.Body(), "{\"detail\":\"Tabelas limpas\",\"status\":\"ok\"}\n");
    EXPECT_EQ(counts(), "000000") << round;
  }
  const std::string entry = "admin_clear/QZ/all platform tables cleared";
  EXPECT_EQ(AuditRows(), (std::vector<std::string>{entry, entry}));

  seed();
  // With this table gone the clearing fails halfway. The two archive child tables, cleared before
  // it, stay empty, while the three live tables, which come after it, keep their rows: the work
  // stops at the first error and is not rolled back.
  ASSERT_TRUE(db().Exec("DROP TABLE ifoodmovimentoam"));
  auto w = Do("DELETE", "/v1/admin/clear-platforms");
  EXPECT_EQ(w.Status(), 500);
  EXPECT_TRUE(Body(w)["error"].get<std::string>().starts_with("falha ao limpar ifoodmovimentoam: ")) << w.Body();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodpagamentosam") + scalar("SELECT COUNT(*) FROM ifooddetmovimentoam"), "00");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ifoodpagamentos") + scalar("SELECT COUNT(*) FROM ifooddetmovimento") +
                scalar("SELECT COUNT(*) FROM ifoodmovimento"),
            "111");
  EXPECT_EQ(AuditRows().size(), 2u);
}

TEST_F(APIRoutesTest, UpdateWithNothingOffered) {
  // The check runs first, so the status and the refusal below rest on the hub's answer and not on
  // a check still to come.
  updater_->CheckOnBoot(core::Context::Background());
  auto status = Body(Do("GET", "/v1/update/status"));
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["current"], "2026.12.01");
  auto w = Do("POST", "/v1/update/install");
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(w.Body(), "{\"error\":\"nenhuma atualização disponível\"}\n");
}

TEST_F(APIRoutesTest, IFoodActionsWithTheRealClient) {
  // Order 'ob' names account B, while 'od' has a NULL account and so belongs to the default one;
  // the peers' action lists show which client was used.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, IDCONTA, STATUS, STATUSIFOOD) VALUES "
      "('ob', 'IF', 'B', 'P', 'PLACED'), ('od', 'IF', NULL, 'P', 'PLACED')"));
  auto platform_status = [&](const std::string& id) {
    return scalar("SELECT CONCAT(STATUS, '/', STATUSIFOOD) FROM ifoodmovimento WHERE CODPEDIDO = '" + id + "'");
  };

  EXPECT_EQ(Do("POST", "/v1/ifood/orders/ob/confirm").Status(), 200);
  // Confirming changes only STATUSIFOOD; STATUS stays P because the order has not been imported by
  // this call.
  EXPECT_EQ(platform_status("ob"), "P/CONFIRMED");
  ASSERT_EQ(b_.peer.Actions().size(), 1u);
  EXPECT_EQ(b_.peer.Actions()[0].action, "confirm");
  EXPECT_TRUE(def_.peer.Actions().empty());

  // An order not stored goes to the default account.
  EXPECT_EQ(Do("POST", "/v1/ifood/orders/elsewhere/dispatch").Status(), 200);
  ASSERT_EQ(def_.peer.Actions().size(), 1u);
  EXPECT_EQ(def_.peer.Actions()[0].order_id, "elsewhere");

  // The peer refuses with 409, which the route turns into a 400 whose text still holds the 409,
  // and the stored status stays PLACED because the platform did not accept the action.
  def_.peer.ScriptAction("confirm", {Answer::Json(409, R"({"message":"order already confirmed"})")});
  auto refused = Do("POST", "/v1/ifood/orders/od/confirm");
  EXPECT_EQ(refused.Status(), 400);
  EXPECT_NE(Body(refused)["error"].get<std::string>().find("409"), std::string::npos) << refused.Body();
  EXPECT_EQ(platform_status("od"), "P/PLACED");

  EXPECT_EQ(Do("POST", "/v1/ifood/orders/od/acceptCancellation").Status(), 200);
  // Accepting a cancellation changes both columns: STATUS becomes R and STATUSIFOOD becomes
  // CANCELLED.
  EXPECT_EQ(platform_status("od"), "R/CANCELLED");

  // The pass on demand polls the default account's iFood with that account's real client.
  const auto before = def_.peer.http().RequestCount();
  auto pass = Do("POST", "/v1/ifood/ingest-once");
  EXPECT_EQ(pass.Status(), 202) << pass.Body();
  bool polled = false;
  auto requests = def_.peer.http().Requests();
  // The scan begins at the count taken before the call, so requests made by the earlier actions
  // cannot pass for the poll.
  for (std::size_t i = before; i < requests.size(); ++i) polled |= requests[i].target.find("events") != std::string::npos;
  EXPECT_TRUE(polled);

  // A code made only of spaces counts as missing.
  auto blank = Do("POST", "/v1/ifood/auth/link", R"({"id_conta":"B","authorization_code":"  "})");
  EXPECT_EQ(blank.Status(), 400);
  EXPECT_EQ(Body(blank)["error"], "authorization code is required");
}

}  // namespace
}  // namespace quintaro::boot
