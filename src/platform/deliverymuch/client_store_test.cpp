// The client's token write-back through the real order store on the test MariaDB.
#include <gtest/gtest.h>

#include "adapters/mysql/integration_repo_test_util.hpp"
#include "platform/deliverymuch/client.hpp"
#include "platform/deliverymuch/client_test_util.hpp"

namespace quintaro::deliverymuch {
namespace {

using namespace std::chrono_literals;

// Seeds one DM row for account loja1, so the write-back has a row to land on, and reads it back
// with plain SQL rather than through the store under test.
class DMClientStoreTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    // A skip or fatal failure in the base SetUp does not stop this one, so without the return the
    // insert would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, LOGIN, SENHA, ATIVO) "
                          "VALUES ('DM', 'loja1', 'loja', 'senha', 'S')"));
  }
  testsupport::SqlRow Row() {
    auto rows = db().Query("SELECT TOKEN, REFRESHTOKEN, CAST(DATAEXPIRATOKEN AS CHAR) FROM configplataformaloja "
                           "WHERE PLATAFORMA = 'DM' AND IDCONTA = 'loja1'");
    // A missing account gives an empty row, which fails the comparison in the test instead of
    // reading front() of an empty result.
    return rows.empty() ? testsupport::SqlRow{} : rows.front();
  }

  testsupport::FakeDMPeer peer_;
  core::FakeClock clock_{core::SysTime(1'900'000'000s)};
};

TEST_F(DMClientStoreTest, EveryTokenReachesTheAccountRowWithTheRefreshTokenHeld) {
  auto client = NewClient(repo_, "loja1", testutil::ReadyConfig(peer_), ClientOptions{.hc = nullptr, .clock = &clock_});
  ASSERT_TRUE(client->Token(ctx_));
  const std::string refresh = peer_.LastRefreshToken();
  EXPECT_EQ(Row(), (testsupport::SqlRow{peer_.LastAccessToken(), refresh,
                                        core::FormatDateTime(clock_.Now() + 3600s, true)}));

  // A refresh answered without a new refresh token stores the one still held.
  peer_.SetIssueRefresh(false);
  // One hour uses up the whole 3600 s lifetime, so the next call has to renew the token.
  clock_.Advance(1h);
  ASSERT_TRUE(client->Token(ctx_));
  EXPECT_EQ(peer_.Grants().back().grant_type, "refresh_token");
  EXPECT_EQ(Row(), (testsupport::SqlRow{peer_.LastAccessToken(), refresh,
                                        core::FormatDateTime(clock_.Now() + 3600s, true)}));
}

}  // namespace
}  // namespace quintaro::deliverymuch
