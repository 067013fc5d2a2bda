// Delivery Much through the whole backend, started in-process against the fake platform and the
// test MariaDB: the operator's first save on the settings panel (a refused login stores nothing,
// an accepted one makes the account ready and its order arrive), then a new login saved on the
// account screen, whose old session must not outlive a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/httpapi/http_test_util.hpp"
#include "boot/flow_test_util.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "support/dm_orders.hpp"
#include "support/env_guard.hpp"
#include "support/fake_dm_peer.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using testing::Await;
using testsupport::FakeDMPeer;

httpapi::testing::RawAnswer put(const testing::RunEnv& env, const std::string& target, std::string_view body) {
  return httpapi::testing::Do(env.port, "PUT", target,
                              {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}}, body);
}

// One fresh order as the platform lists it.
std::string orderList(const std::string& id) {
  auto doc = testsupport::DMOrderDoc(id, core::RealClock().Now() - 1min);
  return nlohmann::json{{"docs", nlohmann::json::array({doc})}}.dump();
}

// The panel's view; an empty object while the backend cannot answer it.
core::Json view(const testing::RunEnv& env) {
  auto v = core::Json::parse(
      httpapi::testing::Do(env.port, "GET", "/v1/settings/platforms/DM", {{"X-API-Key", "test-key"}}).body, nullptr,
      false);
  return v.is_object() ? v : core::Json::object();
}

// The order-list requests the platform received, from the `from`-th request on, by bearer.
std::vector<std::string> listBearers(FakeDMPeer& peer, std::size_t from) {
  std::vector<std::string> out;
  const auto all = peer.api().Requests();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i].method == "GET" && all[i].Path() == "/orders") out.push_back(all[i].Header("Authorization").value_or(""));
  }
  return out;
}

TEST(DMFlow, PanelSaveThenANewLoginOnTheAccountScreenSurvivesARestart) {
  QUINTARO_REQUIRE_TEST_DB(db);
  testing::RunEnv env;
  testsupport::EnvGuard vars;
  ASSERT_TRUE(db->ExecFile(testsupport::FixturePath("erp_schema.sql")));
  ASSERT_TRUE(db->ExecFile(testsupport::FixturePath("erp_variant_started.sql")));
  vars.Set("QUINTARO_DATABASE_DSN", db->dsn());
  std::ofstream(env.dir / "Setup.ini") << "[App]\nAceitarAutomatico=NAO\n";
  vars.Set("QUINTARO_JSON_ARCHIVE_DIR", (env.dir / "archive").string());

  FakeDMPeer peer;  // signs in "loja" / "senha"
  vars.Set("QUINTARO_DELIVERYMUCH_BASE_URL", peer.APIURL());
  vars.Set("QUINTARO_DELIVERYMUCH_AUTH_URL", peer.AuthURL());
  vars.Set("QUINTARO_DELIVERYMUCH_CLAIMS_KEY", std::string(FakeDMPeer::kClaimsKey));
  vars.Set("QUINTARO_DELIVERYMUCH_CLIENT_ID", "cid");
  vars.Set("QUINTARO_DELIVERYMUCH_CLIENT_SECRET", "secret");
  const std::string row = " FROM configplataformaloja WHERE PLATAFORMA = 'DM' AND IDCONTA = 'default'";

  auto backend = std::make_unique<testing::FlowBackend>();
  // The default account runs without a login until the operator saves one.
  core::Json before = core::Json::object();
  // Until the backend has booted the routes answer "inicializando"; the view shows the base
  // address once the runtime runs the default account.
  for (int i = 0; i < 300 && before.value("base_url", "") != peer.APIURL(); ++i) {
    before = view(env);
    if (before.value("base_url", "") != peer.APIURL()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(before.value("base_url", ""), peer.APIURL()) << before.dump();
  EXPECT_EQ(before.value("base_url_locked_by_env", false), true) << before.dump();
  EXPECT_EQ(before.value("ingest_ready", true), false) << before.dump();
  EXPECT_EQ(before.value("has_app_credentials", false), true) << before.dump();

  auto refused = put(env, "/v1/settings/platforms/DM", R"({"login":"loja","senha":"errada"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(core::Json::parse(refused.body, nullptr, false)
                  .value("error", "")
                  .starts_with("falha ao autenticar no Delivery Much: "))
      << refused.body;
  EXPECT_EQ(db->Scalar("SELECT COUNT(*)" + row), "0");

  // (a) The first save: the trial sign-in passes, the account becomes ready and its order arrives.
  peer.SetOrders(orderList("dm-1"));
  auto saved =
      put(env, "/v1/settings/platforms/DM", R"({"login":"loja","senha":"senha"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const core::Json after = view(env);
  EXPECT_EQ(after.value("ingest_ready", false), true) << after.dump();
  EXPECT_EQ(after.value("login", ""), "loja");
  EXPECT_EQ(after.dump().find("\"senha\""), std::string::npos) << after.dump();
  // The running worker's next tick (its interval is at least 30 s) signs in and takes the order.
  EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO = 'dm-1' AND PLATAFORMA = 'DM'", "P", 45s),
            "P");
  const std::string old_token = db->Scalar("SELECT TOKEN" + row).value_or("");
  ASSERT_FALSE(old_token.empty()) << "the live account's token was not written back";

  // (b) A new login on the account screen clears the stored session at once.
  peer.SetUsername("loja2");
  peer.SetPassword("senha2");
  auto account = put(env, "/v1/settings/platforms/DM/accounts/default", R"({"login":"loja2","senha":"senha2","ativo":true})");
  ASSERT_EQ(account.status, 200) << account.body;
  EXPECT_EQ(db->Scalar("SELECT CONCAT_WS('|', LOGIN, SENHA, COALESCE(TOKEN, '-'), COALESCE(REFRESHTOKEN, '-'), "
                       "COALESCE(DATAEXPIRATOKEN, '-'))" +
                       row),
            "loja2|senha2|-|-|-");
  EXPECT_TRUE(backend->Stop());
  backend.reset();

  // After a restart the account signs in with the new login and never lists with the old token.
  const std::size_t seen = peer.api().Requests().size();
  const std::size_t grants = peer.Grants().size();
  testing::FlowBackend again;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       listBearers(peer, seen).empty() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  const auto bearers = listBearers(peer, seen);
  ASSERT_FALSE(bearers.empty()) << "no list call after the restart";
  for (const auto& b : bearers) EXPECT_NE(b, "Bearer " + old_token);
  const auto all_grants = peer.Grants();
  ASSERT_GT(all_grants.size(), grants);
  const auto& first = all_grants[grants];
  EXPECT_EQ(first.grant_type, "password");
  EXPECT_EQ(first.body.value("username", ""), "loja2");
  EXPECT_TRUE(first.granted);
  EXPECT_EQ(Await(*db, "SELECT TOKEN" + row, peer.LastAccessToken(), 10s), peer.LastAccessToken());
  EXPECT_TRUE(peer.Complaints().empty()) << peer.Complaints().front();
  EXPECT_TRUE(again.Stop());
}

}  // namespace
}  // namespace quintaro::boot
