// The Open Delivery settings panels through the local API of the whole backend, started in-process
// against a fake platform and the test MariaDB. (An order's road on each of the platforms is
// marketplaces_flow_test.cpp.)
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "adapters/httpapi/http_test_util.hpp"
#include "boot/flow_test_util.hpp"
#include "core/json.hpp"
#include "platform/opendelivery/spec.hpp"
#include "support/fake_od_peer.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using testing::FlowVars;
using testing::prepareERP;
using testsupport::FakeODPeer;

// The Open Delivery panels through the local API on the running backend: refused bodies, and a
// Tavelo save that keeps the stored application credentials while the account goes on polling
// with the new merchant id.
TEST(ODFlow, PanelsSaveThroughTheLocalAPIAndTheAccountFollows) {
  QUINTARO_REQUIRE_TEST_DB(db);
  testing::RunEnv env;
  FlowVars vars;
  ASSERT_NO_FATAL_FAILURE(
      prepareERP(*db, vars,
                 {"INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, CLIENTID, CLIENTSECRET, ATIVO) "
                  "VALUES ('TD', 'default', 'm1', 'stored-id', 'stored-secret', 'S')"}));
  FakeODPeer td(opendelivery::SpecTaveloDelivery());
  vars.Set("QUINTARO_TAVELODELIVERY_BASE_URL", td.BaseURL());
  vars.Set("QUINTARO_TAVELODELIVERY_CLIENT_ID", "cid");
  vars.Set("QUINTARO_TAVELODELIVERY_CLIENT_SECRET", "secret");
  vars.Set("QUINTARO_TAVELODELIVERY_POLL_SECONDS", "5");
  testing::FlowBackend backend;

  auto polledWith = [&](const std::string& merchant) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      for (const auto& q : td.http().Requests()) {
        if (q.Path().ends_with("/events:polling") && q.Header("x-polling-merchants") == merchant) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  ASSERT_TRUE(polledWith("m1"));
  // Every platform of the table has its provider filed under its own code once the bootstrap,
  // which may still run after Tavelo's first poll, has reached it.
  std::set<std::string> registered;
  auto all_registered = [&] {
    for (auto make : opendelivery::platformSpecs()) {
      if (!registered.count(make().Code)) return false;
    }
    return true;
  };
  for (auto end = std::chrono::steady_clock::now() + 20s; !all_registered() && std::chrono::steady_clock::now() < end;) {
    auto listed = core::Json::parse(
        httpapi::testing::Do(env.port, "GET", "/v1/platforms", {{"X-API-Key", "test-key"}}).body, nullptr, false);
    registered.clear();
    for (const auto& p : listed.value("platforms", core::Json::array())) {
      if (p.value("registered", false)) registered.insert(p.value("code", ""));
    }
    if (!all_registered()) std::this_thread::sleep_for(100ms);
  }
  for (auto make : opendelivery::platformSpecs()) EXPECT_TRUE(registered.count(make().Code)) << make().Code;

  struct Case {
    std::string code, body;
    int status;
    std::string error;  // prefix; empty on success
  };
  const std::vector<Case> cases = {
      {"TD", "{", 400, "JSON inválido: "},
      {"BD", R"({"active":"yes"})", 400, "JSON inválido: "},
      {"99", R"({"merchant_id":"  ","client_id":"c","client_secret":"s"})", 400, "merchant_id é obrigatório"},
      {"XX", R"({"active":true})", 404, "plataforma sem painel de configuração registrado"},
      {"BD", R"({"client_id":"c","client_secret":"s","extra":[1]})", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.body);
    auto a = httpapi::testing::Do(env.port, "PUT", "/v1/settings/platforms/" + c.code,
                                  {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.error.empty()) {
      EXPECT_TRUE(core::Json::parse(a.body, nullptr, false).value("error", "").starts_with(c.error)) << a.body;
    }
  }

  auto saved = httpapi::testing::Do(env.port, "PUT", "/v1/settings/platforms/TD",
                                    {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}},
                                    R"({"merchant_id":"m9","client_id":"mine","client_secret":"mine"})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(db->Scalar("SELECT CONCAT(IDLOJA, '|', CLIENTID, '|', CLIENTSECRET) FROM configplataformaloja "
                       "WHERE PLATAFORMA = 'TD'"),
            "m9|stored-id|stored-secret");
  EXPECT_TRUE(polledWith("m9"));
  auto view = httpapi::testing::Do(env.port, "GET", "/v1/settings/platforms/TD", {{"X-API-Key", "test-key"}});
  EXPECT_EQ(core::Json::parse(view.body, nullptr, false).value("merchant_id", ""), "m9") << view.body;
  EXPECT_TRUE(td.Complaints().empty());
  EXPECT_TRUE(backend.Stop());
}

}  // namespace
}  // namespace quintaro::boot
