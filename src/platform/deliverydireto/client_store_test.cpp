// The client's token write-backs through the real order store's settings writer.
#include <gtest/gtest.h>

#include <thread>

#include "adapters/mysql/account_test_db_util.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "core/time.hpp"
#include "platform/deliverydireto/client.hpp"
#include "platform/deliverydireto/client_test_util.hpp"

namespace quintaro::deliverydireto {
namespace {

using namespace std::chrono_literals;
using testsupport::Fault;

// Runs the client against a fake platform peer and a real database row, with a fake clock so that
// expiries can be compared exactly.
class DDClientStoreTest : public mysql::testutil::StoreDBTest {
 protected:
  void SetUp() override {
    StoreDBTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, LOGIN, SENHA, ATIVO) "
                          "VALUES ('DD', 'loja1', 'm-1', 'loja', 'senha', 'S')"));
    repo_ = mysql::NewIntegrationRepo(pool_, "caixa1", [] { return false; }, [] { return false; });
  }
  std::shared_ptr<Client> NewClientWith(DeliveryDiretoConfig cfg, std::string_view acct = "loja1") {
    return NewClient(acct, repo_, std::move(cfg), testutil::FastOptions(&clock_));
  }
  // TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, DATAEXPIRAREFRESHTOKEN of the account's row.
  testsupport::SqlRow Row(const std::string& acct = "loja1") {
    // The columns come back in the order the expected rows below are written in.
    auto rows = Query("SELECT TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, DATAEXPIRAREFRESHTOKEN FROM configplataformaloja "
                      "WHERE PLATAFORMA = 'DD' AND IDCONTA = '" + acct + "'");
    // A missing row gives an empty SqlRow, which is not equal to a row of four NULLs, so the tests
    // can tell the two apart.
    return rows.empty() ? testsupport::SqlRow{} : rows.front();
  }
  static std::string Local(TimePoint t) { return core::FormatDateTime(t, true); }

  testsupport::FakeDDPeer peer_;
  core::FakeClock clock_;
  std::shared_ptr<mysql::IntegrationRepo> repo_;
};

TEST_F(DDClientStoreTest, GrantsReachTheRowAndARefreshlessReplyKeepsTheStoredRefreshToken) {
  auto client = NewClientWith(testutil::ReadyConfig(peer_.URL()));
  ASSERT_TRUE(client->ensureToken(ctx_));
  const std::string access = peer_.tokens().LastAccess();
  const std::string refresh = peer_.tokens().LastRefresh();
  // The access lifetime is 3600 s and the refresh lifetime 86400 s, both above the client's
  // minimums and so stored unchanged, as local date-times.
  EXPECT_EQ(Row(), (testsupport::SqlRow{access, refresh, Local(clock_.Now() + 3600s), Local(clock_.Now() + 86400s)}));

  // A restart resumes from the row; a renewal answered without a refresh token keeps the row's.
  clock_.Advance(3500s);
  // After 3500 s the access token has 100 s left, under the 120 s margin, so the next ensureToken
  // must renew it.
  peer_.SetIssueRefresh(false);
  auto restarted = NewClientWith(client->ConfigSnapshot());
  ASSERT_TRUE(restarted->ensureToken(ctx_));
  EXPECT_EQ(peer_.tokens().Grants("refresh_token"), 1);
  const std::string renewed = peer_.tokens().LastAccess();
  EXPECT_NE(renewed, access);
  // The row keeps the old refresh token, while both expiries count from the advanced clock.
  EXPECT_EQ(Row(), (testsupport::SqlRow{renewed, refresh, Local(clock_.Now() + 3600s), Local(clock_.Now() + 86400s)}));
}

TEST_F(DDClientStoreTest, AGrantOvertakenByASettingsSaveLeavesTheClearedRowAlone) {
  auto client = NewClientWith(testutil::ReadyConfig(peer_.URL()), "default");
  // The delay holds the token reply back long enough for the save and SetConfig below to happen
  // first.
  peer_.faults().Set("token", Fault::Delay(300ms, 1));
  core::Result<void> first;
  std::thread caller([&] { first = client->ensureToken(ctx_); });
  // Waits until the grant has reached the peer; changing the login earlier would let the request
  // start with the new password and miss the race.
  ASSERT_TRUE(peer_.http().WaitFor(1, 5s));
  // What the settings panel does: the row's credentials saved (its tokens cleared), then the client told.
  ASSERT_TRUE(repo_->UpsertDDCredentials(ctx_, "m-1", "loja", "nova", "cid", "secret"));
  auto cfg = client->ConfigSnapshot();
  cfg.Password = "nova";
  client->SetConfig(cfg);
  caller.join();
  EXPECT_FALSE(first);
  // Four NULLs show that the row exists and that the late reply did not refill it.
  EXPECT_EQ(Row("default"), (testsupport::SqlRow{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace quintaro::deliverydireto
