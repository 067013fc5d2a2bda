// Delivery Much's settings panel over the real order store on the test MariaDB: a login the
// authorisation server refuses leaves the account row as it was; one it takes is stored with the
// old tokens cleared and no token of the trial sign-in.
#include <gtest/gtest.h>

#include "adapters/mysql/integration_repo_test_util.hpp"
#include "platform/deliverymuch/client_test_util.hpp"
#include "platform/deliverymuch/settings_admin.hpp"

namespace quintaro::deliverymuch {
namespace {

class DMSettingsStoreTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, LOGIN, SENHA, TOKEN, REFRESHTOKEN, "
                          "DATAEXPIRATOKEN, ATIVO) VALUES ('DM', 'default', 'loja', 'senha', 'tok-old', 'ref-old', "
                          "'2030-01-01 00:00:00', 'S')"));
  }
  testsupport::SqlRow Row() {
    auto rows = db().Query("SELECT LOGIN, SENHA, TOKEN, REFRESHTOKEN, CAST(DATAEXPIRATOKEN AS CHAR), ATIVO "
                           "FROM configplataformaloja WHERE PLATAFORMA = 'DM' AND IDCONTA = 'default'");
    return rows.empty() ? testsupport::SqlRow{} : rows.front();
  }

  testsupport::FakeDMPeer peer_;  // signs in "loja" / "senha"
};

TEST_F(DMSettingsStoreTest, WrongCredentialsLeaveTheRowAndARightLoginClearsTheTokens) {
  auto live = NewClient(repo_, "default", testutil::ReadyConfig(peer_));
  SettingsAdmin panel(testutil::ReadyConfig(peer_), [&] { return live; }, repo_);
  const testsupport::SqlRow before = Row();
  ASSERT_EQ(before, (testsupport::SqlRow{"loja", "senha", "tok-old", "ref-old", "2030-01-01 00:00:00", "S"}));

  for (const char* body : {R"({"login":"outra","senha":"errada","active":false})", R"({"senha":"errada"})"}) {
    SCOPED_TRACE(body);
    auto r = panel.Put(ctx_, body);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("falha ao autenticar no Delivery Much: ")) << r.error().message();
    EXPECT_EQ(r.error().message().find("errada"), std::string::npos) << "the password reached the answer";
    EXPECT_EQ(Row(), before);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM configplataformaloja"), "1");

  ASSERT_TRUE(panel.Put(ctx_, R"({"login":"loja","senha":"senha","active":false})"));
  EXPECT_EQ(peer_.GrantCount("password"), 1);
  EXPECT_EQ(Row(), (testsupport::SqlRow{"loja", "senha", std::nullopt, std::nullopt, std::nullopt, "N"}));
}

}  // namespace
}  // namespace quintaro::deliverymuch
