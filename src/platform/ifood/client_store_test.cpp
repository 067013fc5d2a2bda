// The client's write-backs through the real account settings store.
#include <gtest/gtest.h>

#include "adapters/mysql/account_settings.hpp"
#include "adapters/mysql/account_test_db_util.hpp"
#include "platform/ifood/client.hpp"
#include "platform/ifood/client_test_util.hpp"

namespace quintaro::ifood {
namespace {

using namespace std::chrono_literals;

// Runs the client against a real account row instead of a recording writer, so what is checked is
// the text that ends up in the columns.
class IFoodClientStoreTest : public mysql::testutil::StoreDBTest {
 protected:
  void SetUp() override {
    StoreDBTest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so without this check the
    // INSERT would still run in a skipped test.
    if (IsSkipped()) return;
    ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, CLIENTID, CLIENTSECRET, "
                          "ATIVO) VALUES ('IF', 'loja1', 'm-1', 'cid', 'secret', 'S')"));
    settings_ = std::make_shared<mysql::AccountSettings>(pool_);
  }
  std::unique_ptr<Client> NewClient(IFoodConfig cfg) {
    return std::make_unique<Client>(ClientParts{.cfg = std::move(cfg),
                                                .hc = testutil::FastHttpClient(),
                                                .store = settings_,
                                                .idconta = "loja1",
                                                .clock = &clock_});
  }
  // Columns come back in the order the expectations list them, with NULL as nullopt. The expiry is
  // reduced to "0" or "1" so that no exact time is compared.
  testsupport::SqlRow Row() {
    auto rows = Query("SELECT TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN IS NOT NULL, AUTORIZATIONCODE, "
                      "AUTORIZATIONCODEVERIFIER, USERCODE FROM configplataformaloja WHERE IDCONTA = 'loja1'");
    return rows.empty() ? testsupport::SqlRow{} : rows.front();
  }

  testsupport::FakeIFoodPeer peer_;
  core::FakeClock clock_;
  std::shared_ptr<mysql::AccountSettings> settings_;
};

TEST_F(IFoodClientStoreTest, LinkExchangeAndRefusedRefreshReachTheRow) {
  auto client = NewClient(testutil::ReadyConfig(peer_.URL()));
  auto uc = client->RequestUserCode(ctx_, "");
  ASSERT_TRUE(uc) << uc.error().message();
  // The link step writes code, verifier and user code together, so the code turns from NULL into
  // an empty string while both tokens stay NULL.
  EXPECT_EQ(Row(), (testsupport::SqlRow{std::nullopt, std::nullopt, "0", "", "verifier-1", "ABCD-EFGH"}));

  ASSERT_TRUE(client->CompleteLink(ctx_, "code-1"));
  const std::string access = peer_.LastAccessToken();
  const std::string refresh = peer_.LastRefreshToken();
  EXPECT_EQ(Row(), (testsupport::SqlRow{access, refresh, "1", "", "", "ABCD-EFGH"}));

  // A restart resumes from the row; a refused refresh then empties it.
  clock_.Advance(7h);
  // Seven hours outlive the access token but not the refresh token, so the poll below must ask for
  // a refresh and meets this 401.
  peer_.RefuseRefresh(refresh, 401);
  ASSERT_FALSE(client->PollEvents(ctx_));
  auto row = Row();
  ASSERT_EQ(row.size(), 6u);
  EXPECT_TRUE(!row[0] || row[0]->empty()) << row[0].value_or("NULL");
  EXPECT_TRUE(!row[1] || row[1]->empty()) << row[1].value_or("NULL");
}

}  // namespace
}  // namespace quintaro::ifood
