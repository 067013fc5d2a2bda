// The Delivery Direto settings panel writing the default account's row through the real order store.
#include <gtest/gtest.h>

#include "adapters/mysql/account_test_db_util.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "platform/deliverydireto/settings_admin.hpp"

namespace quintaro::deliverydireto {
namespace {

using testsupport::SqlRow;

// Runs the panel against a real table. live_ stays null until a test sets it, which stands for an
// installation without a running account.
class DDSettingsStoreTest : public mysql::testutil::StoreDBTest {
 protected:
  void SetUp() override {
    StoreDBTest::SetUp();
    // A skip or fatal failure in the base set-up does not stop this method by itself, so it has to
    // return here.
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = mysql::NewIntegrationRepo(pool_, "caixa1", [] { return false; }, [] { return false; });
    section_.BaseURL = "http://127.0.0.1:9";
    section_.ClientID = "build-cid";
    section_.ClientSecret = "build-secret";
  }
  // The resolver reads live_ at each call, so the fixture must outlive the panel.
  SettingsAdmin Panel() { return SettingsAdmin(section_, [this] { return live_; }, repo_); }
  // The column order is the order of the SqlRow literals below, with ATIVO last. No row gives an
  // empty SqlRow.
  SqlRow Row() {
    auto rows = Query("SELECT IDLOJA, LOGIN, SENHA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, "
                      "DATAEXPIRAREFRESHTOKEN, ATIVO FROM configplataformaloja "
                      "WHERE PLATAFORMA = 'DD' AND IDCONTA = 'default'");
    return rows.empty() ? SqlRow{} : rows.front();
  }

  std::shared_ptr<mysql::IntegrationRepo> repo_;
  DeliveryDiretoConfig section_;
  std::shared_ptr<Client> live_;
};

TEST_F(DDSettingsStoreTest, ASaveWithoutPasswordKeepsItAndTheRowsClientPairAndClearsTheSession) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, IDLOJA, LOGIN, SENHA, CLIENTID, CLIENTSECRET, TOKEN, "
      "REFRESHTOKEN, DATAEXPIRATOKEN, DATAEXPIRAREFRESHTOKEN, ATIVO) VALUES ('DD', 'default', 'm-1', 'loja', "
      "'guardada', 'row-cid', 'row-secret', 'tok', 'ref', '2030-01-01 10:00:00', '2030-01-02 10:00:00', 'S')"));
  // The live client holds the same login as the stored row, so its password satisfies the check
  // for one when the body leaves it out.
  DeliveryDiretoConfig held = section_;
  held.MerchantID = "m-1";
  held.Username = "loja";
  held.Password = "guardada";
  live_ = NewClient("default", repo_, held);
  auto panel = Panel();

  ASSERT_TRUE(panel.Put(ctx_, R"({"merchant_id":"m-2","username":" loja2 "})"));
  // The blanks around the user name are gone, the password and the row's client pair stay, the
  // four session columns become NULL and the flag is untouched.
  const SqlRow saved{"m-2", "loja2", "guardada", "row-cid", "row-secret", std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, "S"};
  EXPECT_EQ(Row(), saved);
  EXPECT_EQ(live_->ConfigSnapshot().Password, "guardada");

  // The switch touches the flag alone.
  ASSERT_TRUE(panel.Put(ctx_, R"({"active":false})"));
  SqlRow off = saved;
  off.back() = "N";
  EXPECT_EQ(Row(), off);

  // A value the column cannot hold is refused in the operator's words and nothing is written.
  auto refused = panel.Put(ctx_, R"({"merchant_id":"m-3","username":")" + std::string(1 << 20, 'u') + R"("})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "o campo \"login\" passa do limite de 150 caracteres");
  EXPECT_EQ(Row(), off);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM configplataformaloja"), "1");
}

TEST_F(DDSettingsStoreTest, AFirstSaveCreatesAnActiveRowWithoutTheApplicationsCredentials) {
  auto panel = Panel();
  // Neither a live client nor the section holds a password here, so the save is refused before it
  // reaches the table.
  auto missing = panel.Put(ctx_, R"({"merchant_id":"m-1","username":"loja"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "senha obrigatória na primeira configuração");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM configplataformaloja"), "0");

  ASSERT_TRUE(panel.Put(ctx_, R"({"merchant_id":"m-1","username":"loja","password":"p"})"));
  // The client pair is stored empty although the section carries one, and the new row starts
  // active with no session.
  EXPECT_EQ(Row(), (SqlRow{"m-1", "loja", "p", "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "S"}));
}

}  // namespace
}  // namespace quintaro::deliverydireto
