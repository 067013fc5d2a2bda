// Anota AI through the whole backend, started in-process against the fake Anota AI gateway and the
// test MariaDB: the operator saves the store token on the settings panel over the local API, the
// default account becomes ready and its worker brings one order in, pending; the application
// token is kept in a private file beside Setup.ini.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "adapters/httpapi/http_test_util.hpp"
#include "boot/flow_test_util.hpp"
#include "core/json.hpp"
#include "platform/anotaai/worker_test_util.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using testing::Await;
using testsupport::FakeAAPeer;

core::Json View(const testing::RunEnv& env) {
  auto got = httpapi::testing::Do(env.port, "GET", "/v1/settings/platforms/AA", {{"X-API-Key", "test-key"}});
  EXPECT_EQ(got.status, 200) << got.body;
  return core::Json::parse(got.body, nullptr, false);
}

TEST(AAFlow, ThePanelSavesTheStoreTokenAndTheDefaultAccountBringsAnOrderIn) {
  QUINTARO_REQUIRE_TEST_DB(db);
  testing::RunEnv env;
  testing::FlowVars vars;
  ASSERT_NO_FATAL_FAILURE(testing::prepareERP(*db, vars, {}));
  std::ofstream(env.dir / "Setup.ini") << "[App]\nAceitarAutomatico=NAO\n";
  vars.Set("QUINTARO_JSON_ARCHIVE_DIR", (env.dir / "archive").string());

  FakeAAPeer peer;
  vars.Set("QUINTARO_ANOTAAI_GATEWAY_URL", peer.URL());
  vars.Set("QUINTARO_ANOTAAI_CLIENT_ID", "cid");
  vars.Set("QUINTARO_ANOTAAI_CLIENT_SECRET", "secret");
  vars.Set("QUINTARO_ANOTAAI_POLL_SECONDS", "5");
  peer.documents().Put("aa-1", anotaai::testutil::Doc("aa-1"));
  peer.SetList(anotaai::testutil::List({{"aa-1", "0"}}));

  testing::FlowBackend backend;
  ASSERT_TRUE(testing::ConnectUI(env)) << "the router never served";

  // The default account runs on the environment's section, without a store token, once the
  // runtimes have bootstrapped (a little after the router serves).
  core::Json before = View(env);
  for (auto end = std::chrono::steady_clock::now() + 20s;
       !before.value("has_app_credentials", false) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    before = View(env);
  }
  EXPECT_EQ(before.value("has_token", true), false) << before.dump();
  EXPECT_EQ(before.value("ingest_ready", true), false) << before.dump();
  EXPECT_EQ(before.value("has_app_credentials", false), true) << before.dump();

  // Refused bodies leave everything as it was.
  for (const std::string body : {"{", "[1]", R"({"token":5})", "{}"}) {
    auto refused = httpapi::testing::Do(env.port, "PUT", "/v1/settings/platforms/AA",
                                        {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}}, body);
    EXPECT_EQ(refused.status, 400) << body << " " << refused.body;
  }
  EXPECT_EQ(db->Scalar("SELECT COUNT(*) FROM configplataformaloja WHERE PLATAFORMA = 'AA'"), "0");

  const std::string token = FakeAAPeer::StoreToken("7");
  auto saved = httpapi::testing::Do(env.port, "PUT", "/v1/settings/platforms/AA",
                                    {{"X-API-Key", "test-key"}, {"Content-Type", "application/json"}},
                                    R"({"token":" )" + token + R"( ","active":true})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(db->Scalar("SELECT TOKENAA FROM configplataformaloja WHERE PLATAFORMA = 'AA' AND IDCONTA = 'default'"),
            token);

  core::Json after = View(env);
  EXPECT_EQ(after.value("ingest_ready", false), true) << after.dump();
  EXPECT_EQ(after.value("has_token", false), true) << after.dump();
  EXPECT_EQ(after.value("has_page_id", false), true) << after.dump();
  EXPECT_EQ(after.dump().find(token.substr(0, 12)), std::string::npos);

  // The worker's next tick takes the order in; the operator's switch is off, so it waits at "P".
  EXPECT_EQ(Await(*db, "SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO = 'aa-1' AND PLATAFORMA = 'AA'", "P", 30s),
            "P");
  EXPECT_NE(db->Scalar("SELECT COUNT(*) FROM ifooddetmovimento d JOIN ifoodmovimento m ON d.CODMOV = m.COD "
                       "WHERE m.CODPEDIDO = 'aa-1'"),
            "0");
  EXPECT_EQ(peer.Issued(), 1);
  EXPECT_TRUE(peer.orderActions().Calls().empty()) << "accepted on the platform with the switch off";

  // The application token lies beside Setup.ini, readable by its owner only.
  const auto cache = env.dir / "anotaai-oauth.json";
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0) << cache;
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_NE(testsupport::ReadFile(cache).find(peer.LastToken()), std::string::npos);

  EXPECT_TRUE(peer.Complaints().empty()) << peer.Complaints().front();
  EXPECT_TRUE(backend.Stop());
}

}  // namespace
}  // namespace quintaro::boot
