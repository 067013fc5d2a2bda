// The Delivery Direto runtime over the test MariaDB: the stored accounts are loaded through the
// store's account loader, and the active one signs in, polls the fake platform and imports.
#include <gtest/gtest.h>

#include <thread>

#include "adapters/mysql/account_test_db_util.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "adapters/mysql/loaders_accounts.hpp"
#include "core/time.hpp"
#include "platform/deliverydireto/order_docs_test_util.hpp"
#include "platform/deliverydiretoruntime/manager.hpp"
#include "platform/platsettings/health_tracker.hpp"
#include "support/fake_dd_peer.hpp"
#include "support/fast_http_client.hpp"
#include "support/recording_importer.hpp"

namespace quintaro::deliverydiretoruntime {
namespace {

using namespace std::chrono_literals;

class DDRuntimeStoreTest : public mysql::testutil::StoreDBTest {};

// One active and one switched-off account are stored. The accounts run in the background, so the
// test waits for the outcome in the database and then looks at what the peer, the importer and the
// health tracker recorded.
TEST_F(DDRuntimeStoreTest, TheStoredActiveAccountSignsInPollsAndImports) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, LOGIN, SENHA, ATIVO) VALUES "
      "('DD', 'default', 'm-1', 'loja', 'senha', 'S'), ('DD', 'loja2', 'm-2', 'loja', 'senha', 'N')"));
  testsupport::FakeDDPeer peer;
  auto doc = core::Json::parse(deliverydireto::testing::Doc("555", "waiting"));
  // deps.Clock stays null, so the runtime works on the real clock. Stamping the order with the
  // present time keeps its age the same whenever the test is run.
  doc["created"] = core::FormatRFC3339(core::RealClock().Now());
  peer.SetOrders({doc.dump()});

  auto repo = mysql::NewIntegrationRepo(pool_, "caixa1", [] { return false; }, [] { return false; });
  auto importer = std::make_shared<testsupport::RecordingImporter>();
  auto health = platsettings::NewPlatformHealthTracker();
  WorkerDeps deps;
  deps.Store = repo;
  deps.Settings = repo;
  deps.Importer = importer;
  deps.MovSync = repo;
  deps.Health = health;
  deps.AutoAccept = [] { return true; };
  deps.NewHTTPClient = [] { return testsupport::FastHttpClient(); };
  // A local copy, so that the loader holds the pool pointer itself and not the fixture's `this`.
  auto pool = pool_;
  auto loader = [pool](const core::Context& ctx, std::string_view, const config::DeliveryDiretoConfig& base)
      -> core::Result<std::vector<platformruntime::AccountCfg<config::DeliveryDiretoConfig>>> {
    auto rows = mysql::LoadDeliveryDiretoAccountConfigs(ctx, *pool, base);
    // A failed load goes up as an error, so it cannot be taken for an empty list of accounts.
    if (!rows) return std::unexpected(rows.error());
    std::vector<platformruntime::AccountCfg<config::DeliveryDiretoConfig>> out;
    for (auto& r : *rows) out.push_back({r.IDConta, std::move(r.Cfg)});
    return out;
  };
  // The manager gets a context of its own, so the test can stop it at the end without cancelling
  // ctx_.
  auto [run, cancel] = core::WithCancel(core::Context::Background());
  Manager m(run, std::make_shared<platform::Registry>(), loader, deps);
  // The application's credentials come from the configuration, the store's from its row.
  m.AddPlatform({.BaseURL = peer.URL(), .ClientID = "cid", .ClientSecret = "secret"});
  m.Bootstrap(ctx_);

  // Status and account come back as one string, so a single comparison checks both: status P under
  // account default reads "P|default".
  const std::string status_sql =
      "SELECT CONCAT(STATUS, '|', IDCONTA) FROM ifoodmovimento WHERE PLATAFORMA = 'DD' AND CODPEDIDO = '555'";
  std::string got;
  // Looks every 50 ms for at most 20 s. Both signs are needed to leave early, since the row and
  // the import call need not appear at the same moment. On a timeout the loop simply ends and the
  // checks below report the last value seen.
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    got = Scalar(status_sql).value_or("");
    if (got == "P|default" && !importer->Cods().empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(got, "P|default");
  EXPECT_EQ(importer->Cods().size(), 1u);
  // Fatal on purpose: front() on an empty list would be undefined behaviour.
  ASSERT_FALSE(peer.Grants().empty());
  EXPECT_EQ(peer.Grants().front().grant_type, "password");
  EXPECT_TRUE(peer.Grants().front().granted);
  // The session went to the account's row; the switched-off account never called the platform.
  EXPECT_EQ(Scalar("SELECT TOKEN IS NOT NULL FROM configplataformaloja WHERE IDCONTA = 'default'"), "1");
  EXPECT_EQ(Scalar("SELECT TOKEN IS NULL FROM configplataformaloja WHERE IDCONTA = 'loja2'"), "1");
  // Only order-list requests are checked. "m-1" is the active account's store, so an "m-2" here
  // would mean that loja2 had polled.
  for (const auto& r : peer.http().Requests()) {
    if (r.Path() == deliverydireto::kOrdersPath) {
      EXPECT_EQ(r.Header("x-deliverydireto-id"), "m-1");
    }
  }
  EXPECT_TRUE(health->LookupAccount(kCode, "default"));
  EXPECT_FALSE(health->LookupAccount(kCode, "loja2"));
  EXPECT_TRUE(peer.Complaints().empty());

  // The running accounts use objects local to this test, so they are told to stop and then waited
  // for before it returns.
  cancel();
  m.Close();
  EXPECT_TRUE(m.Wait(5s));
}

}  // namespace
}  // namespace quintaro::deliverydiretoruntime
