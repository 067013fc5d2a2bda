// The Delivery Much runtime over the real order store on the test MariaDB: the stored account rows
// become running accounts that sign in at the fake platform, switch their companies online, poll
// the order list and write their tokens back to their own rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "adapters/mysql/integration_repo_test_util.hpp"
#include "adapters/mysql/loaders_accounts.hpp"
#include "platform/deliverymuchruntime/manager.hpp"
#include "platform/platsettings/health_tracker.hpp"
#include "support/fake_dm_peer.hpp"

namespace quintaro::deliverymuchruntime {
namespace {

using namespace std::chrono_literals;

// Every test starts with two stored accounts of the same platform. The fake peer belongs to the
// fixture, so each test has its own call records, and its two companies are what each account must
// switch online.
class DMRuntimeStoreTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the insert would go on without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    // Both rows hold the same login and password, so IDCONTA is what tells the two accounts apart.
    ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, LOGIN, SENHA, ATIVO) VALUES "
                          "('DM', 'default', 'loja', 'senha', 'S'), ('DM', 'b', 'loja', 'senha', 'S')"));
  }
  config::DeliveryMuchConfig Base() const {
    // The poll interval is longer than the wait loop below, at most 1000 sleeps of 10 ms or about
    // 10 s, so a second tick does not disturb the exact counts.
    return config::DeliveryMuchConfig{.BaseURL = peer_.APIURL(),
                                      .AuthURL = peer_.AuthURL(),
                                      .ClientID = "cid",
                                      .ClientSecret = "secret",
                                      .PollInterval = 30s,
                                      .ClaimsKey = std::string(testsupport::FakeDMPeer::kClaimsKey)};
  }

  testsupport::FakeDMPeer peer_{testsupport::FakeDMPeer::Options{.companies = {"c1", "c2"}}};
};

TEST_F(DMRuntimeStoreTest, StoredAccountsSignInGoOnlineAndPoll) {
  WorkerDeps deps;
  deps.Store = repo_;
  deps.Settings = repo_;
  deps.MovSync = repo_;
  deps.AutoAccept = [] { return false; };
  auto health = platsettings::NewPlatformHealthTracker();
  deps.Health = health;
  auto [run, cancel] = core::WithCancel(ctx_);
  auto pool = pool_;
  Manager m(run, std::make_shared<platform::Registry>(),
            [pool](const core::Context& ctx, std::string_view, const config::DeliveryMuchConfig& base)
                -> core::Result<std::vector<platformruntime::AccountCfg<config::DeliveryMuchConfig>>> {
              auto rows = mysql::LoadDeliveryMuchAccountConfigs(ctx, *pool, base);
              if (!rows) return std::unexpected(rows.error());
              std::vector<platformruntime::AccountCfg<config::DeliveryMuchConfig>> out;
              for (auto& r : *rows) out.push_back({r.IDConta, std::move(r.Cfg)});
              return out;
            },
            deps);
  m.AddPlatform(Base());
  m.Bootstrap(ctx_);
  ASSERT_TRUE(m.DefaultClient());
  ASSERT_TRUE(m.Client("b"));

  // Each account's first tick runs at once: sign-in, both companies online, one list read.
  auto alive = [&](const char* id) { return health->LookupAccount(kCode, id).has_value(); };
  // Two list reads alone would not show that both accounts reported themselves healthy, so the
  // loop waits for both conditions. It gives up quietly, and the expectations after it report what
  // is absent.
  for (int i = 0; i < 1000 && !(peer_.OrderQueries().size() >= 2 && alive("default") && alive("b")); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(alive("default"));
  EXPECT_TRUE(alive("b"));
  // The workers are stopped and waited for before the peer's exact call counts are read.
  cancel();
  m.Close();
  EXPECT_TRUE(m.Wait(10s));

  ASSERT_EQ(peer_.OrderQueries().size(), 2u);
  for (const auto& q : peer_.OrderQueries()) EXPECT_EQ(q, "company.id=c1,c2");
  // One password sign-in per account; a repeated sign-in would make this three.
  EXPECT_EQ(peer_.GrantCount("password"), 2);
  std::vector<std::string> online;
  for (const auto& c : peer_.companyActions().Calls()) online.push_back(c.action + " " + c.order_id);
  // The accounts run side by side, so the order of their calls is not fixed. Sorting makes the
  // four entries, two accounts times two companies, comparable.
  std::sort(online.begin(), online.end());
  EXPECT_EQ(online, (std::vector<std::string>{"online c1", "online c1", "online c2", "online c2"}));
  for (const char* id : {"default", "b"}) {
    SCOPED_TRACE(id);
    const std::string where = std::string(" FROM configplataformaloja WHERE PLATAFORMA = 'DM' AND IDCONTA = '") + id + "'";
    EXPECT_NE(scalar("SELECT TOKEN" + where), "NULL");
    EXPECT_NE(scalar("SELECT REFRESHTOKEN" + where), "NULL");
  }
  // Different tokens show that each account wrote its own row, not that one account's token landed
  // in both.
  EXPECT_NE(scalar("SELECT TOKEN FROM configplataformaloja WHERE IDCONTA = 'default'"),
            scalar("SELECT TOKEN FROM configplataformaloja WHERE IDCONTA = 'b'"));
  EXPECT_TRUE(peer_.Complaints().empty());
}

}  // namespace
}  // namespace quintaro::deliverymuchruntime
