// The aiqfome and Delivery Direto settings panels on the whole backend, started in-process against
// the fake aiqfome and Delivery Direto peers and the test MariaDB: no store login at start, each
// panel saved through the local API, the running account picking the login up and one order of
// each platform imported to "P".
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "adapters/httpapi/http_test_util.hpp"
#include "boot/flow_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "platform/aiqfome/worker_test_util.hpp"
#include "platform/deliverydireto/order_docs_test_util.hpp"
#include "support/fake_aiqfome_peer.hpp"
#include "support/env_guard.hpp"
#include "support/fake_dd_peer.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using testing::Await;

const std::initializer_list<std::pair<std::string, std::string>> kJSON = {{"X-API-Key", "test-key"},
                                                                           {"Content-Type", "application/json"}};

// The panel's view once the router serves (null when it never did).
core::Json View(std::uint16_t port, const std::string& code) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    auto a = httpapi::testing::Do(port, "GET", "/v1/settings/platforms/" + code, {{"X-API-Key", "test-key"}});
    if (a.status == 200) return core::Json::parse(a.body, nullptr, false);
    std::this_thread::sleep_for(100ms);
  }
  return nullptr;
}

TEST(AFDDPanelsFlow, EachPanelSavedThroughTheLocalAPIBringsItsFirstOrder) {
  QUINTARO_REQUIRE_TEST_DB(db);
  testing::RunEnv env;
  testsupport::EnvGuard vars;
  ASSERT_TRUE(db->ExecFile(testsupport::FixturePath("erp_schema.sql")));
  ASSERT_TRUE(db->ExecFile(testsupport::FixturePath("erp_variant_started.sql")));
  vars.Set("QUINTARO_DATABASE_DSN", db->dsn());
  // Imported orders wait at "P" for the operator.
  std::ofstream(env.dir / "Setup.ini") << "[App]\nAceitarAutomatico=NAO\n";
  vars.Set("QUINTARO_JSON_ARCHIVE_DIR", (env.dir / "archive").string());

  testsupport::FakeAiqFomePeer af;
  testsupport::FakeDDPeer dd;
  vars.Set("QUINTARO_AIQFOME_BASE_URL", af.URL());
  vars.Set("QUINTARO_AIQFOME_CLIENT_ID", "cid");
  vars.Set("QUINTARO_AIQFOME_CLIENT_SECRET", "secret");
  vars.Set("QUINTARO_AIQFOME_POLL_SECONDS", "5");
  vars.Set("QUINTARO_DELIVERYDIRETO_BASE_URL", dd.URL());
  vars.Set("QUINTARO_DELIVERYDIRETO_CLIENT_ID", "cid");
  vars.Set("QUINTARO_DELIVERYDIRETO_CLIENT_SECRET", "secret");

  const auto now = core::RealClock().Now();
  auto af_doc = core::Json::parse(aiqfome::testutil::Doc("101"));
  af_doc["data"]["created_at"] = core::FormatDateTime(now, true);
  af.AddOrder("101", af_doc.dump());
  auto dd_doc = core::Json::parse(deliverydireto::testing::Doc("555", "waiting"));
  dd_doc["created"] = core::FormatRFC3339(now);
  dd.SetOrders({dd_doc.dump()});

  testing::FlowBackend backend;
  // Running without a store login: nothing to sign in with, no order.
  for (const char* code : {"AF", "DD"}) {
    auto v = View(env.port, code);
    ASSERT_TRUE(v.is_object()) << code << " never served its view";
    EXPECT_EQ(v.value("ingest_ready", true), false) << v.dump();
    EXPECT_EQ(v.value("has_app_credentials", false), true) << v.dump();
    EXPECT_EQ(v.value("database_available", false), true) << v.dump();
  }

  struct Save {
    std::string code, body;
    int status;
    std::string error;  // prefix; empty on success
  };
  const std::vector<Save> saves = {
      {"AF", R"({"login":"loja"})", 400, "senha da loja obrigatória na primeira configuração"},
      {"DD", R"({"active":"yes"})", 400, "JSON inválido: "},
      {"DD", "[]", 400, "JSON inválido: "},
      {"AF", R"({"login":" loja ","senha":"senha","active":true,"extra":1})", 200, ""},
      {"DD", R"({"merchant_id":"m-1","username":"loja","password":"senha"})", 200, ""},
  };
  for (const auto& s : saves) {
    SCOPED_TRACE(s.code + " " + s.body);
    auto a = httpapi::testing::Do(env.port, "PUT", "/v1/settings/platforms/" + s.code, kJSON, s.body);
    EXPECT_EQ(a.status, s.status) << a.body;
    if (!s.error.empty()) {
      EXPECT_TRUE(core::Json::parse(a.body, nullptr, false).value("error", "").starts_with(s.error)) << a.body;
    }
  }
  // The application's credentials stay out of the store's row.
  EXPECT_EQ(db->Scalar("SELECT CONCAT(IDLOJA, '|', LOGIN, '|', COALESCE(CLIENTID, ''), '|', "
                       "COALESCE(CLIENTSECRET, ''), '|', ATIVO) FROM configplataformaloja WHERE PLATAFORMA = 'DD'"),
            "m-1|loja|||S");
  EXPECT_EQ(db->Scalar("SELECT CONCAT(LOGIN, '|', ATIVO) FROM configplataformaloja WHERE PLATAFORMA = 'AF'"),
            "loja|S");

  for (const char* code : {"AF", "DD"}) {
    auto v = View(env.port, code);
    EXPECT_EQ(v.value("ingest_ready", false), true) << v.dump();
    EXPECT_EQ(v.dump().find("\"senha\""), std::string::npos) << v.dump();
    EXPECT_EQ(v.dump().find("secret"), std::string::npos) << v.dump();
  }
  EXPECT_EQ(View(env.port, "AF").value("login", ""), "loja");
  EXPECT_EQ(View(env.port, "DD").value("merchant_id", ""), "m-1");

  // The aiqfome worker ticks every 5 s; Delivery Direto's every 30 s (its floor).
  EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento WHERE PLATAFORMA = 'AF' AND CODPEDIDO = '101'", "P", 30s),
            "P");
  EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento WHERE PLATAFORMA = 'DD' AND CODPEDIDO = '555'", "P", 60s),
            "P");
  EXPECT_EQ(af.Grants("login"), 1);
  int dd_password_grants = 0;
  for (const auto& g : dd.Grants()) dd_password_grants += g.grant_type == "password" && g.granted;
  EXPECT_EQ(dd_password_grants, 1);
  // The Delivery Direto session went back to the row the save had cleared.
  EXPECT_EQ(db->Scalar("SELECT TOKEN IS NOT NULL FROM configplataformaloja WHERE PLATAFORMA = 'DD'"), "1");
  EXPECT_TRUE(af.Complaints().empty());
  EXPECT_TRUE(dd.Complaints().empty());
  EXPECT_TRUE(backend.Stop());
}

}  // namespace
}  // namespace quintaro::boot
