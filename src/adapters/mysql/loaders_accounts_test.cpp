/*
 * Runs the account loaders and the two start-up merges against a database fixture and checks the
 * resulting configurations field by field; the expiry parser is tested without a database. A
 * database test fills a base configuration, stores the rows it needs through Insert or db(), and
 * calls the loader with the fixture's ctx_ and pool_. Steps within a test build on the rows left
 * by earlier ones, so their order matters. The last step of StartUpMerges drops the table and must
 * stay last.
 */
#include "adapters/mysql/loaders_accounts.hpp"

#include <gtest/gtest.h>

#include "adapters/mysql/account_test_db_util.hpp"
#include "adapters/mysql/log_recorder_test_util.hpp"

namespace quintaro::mysql {
namespace {

using namespace std::chrono_literals;
using domain::TimePoint;

// The value-initialised CivilTime leaves minute and second at zero, so the expected times are
// whole hours in UTC.
TimePoint utc(int y, int mo, int d, int h) {
  core::CivilTime c{};
  c.year = y, c.month = mo, c.day = d, c.hour = h;
  return core::FromCivil(c);
}

// The offset case shows the conversion: 10:00 at -03:00 is 13:00 UTC, with the blanks around the
// text ignored. The sixth case repeats a well-formed text with not_null false, so the flag alone
// must give nullopt.
TEST(ParseMySQLDateTime, FormsAndRejections) {
  struct Case {
    const char* text;
    bool not_null;
    std::optional<TimePoint> want;
  } cases[] = {
      {"2026-12-01 10:00:00", true, utc(2026, 12, 1, 10)},
      {" 2026-12-01T10:00:00-03:00 ", true, utc(2026, 12, 1, 13)},
      {"2026-12-01T10:00:00Z", true, utc(2026, 12, 1, 10)},
      {"0000-00-00 00:00:00", true, std::nullopt},
      {"   ", true, std::nullopt},
      {"2026-12-01 10:00:00", false, std::nullopt},
      {"amanhã", true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMySQLDateTime(c.text, c.not_null), c.want) << c.text;
}

class LoadersTest : public testutil::StoreDBTest {
 protected:
  // Takes everything after the table name: the column list in parentheses, then VALUES and the
  // rows. ASSERT_TRUE returns from this helper only, so the test body goes on after a failed
  // insert with the failure recorded.
  void Insert(const std::string& values_sql) {
    ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja " + values_sql));
  }
};

// With no stored row the base must come through unchanged under the id "default", and the account
// must be active although the test never sets Active.
TEST_F(LoadersTest, FixedPlatformsWithoutRowsRunOneDefaultAccountOnTheBase) {
  config::AiqFomeConfig base;
  base.Username = "env-user";
  auto list = LoadAiqFomeAccountConfigs(ctx_, *pool_, base);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].IDConta, "default");
  EXPECT_EQ((*list)[0].Cfg.Username, "env-user");
  EXPECT_TRUE((*list)[0].Cfg.Active);
}

TEST_F(LoadersTest, IFoodRowsOverTheBase) {
  // Three rows give two accounts. The empty IDCONTA reads as "default", so the second row repeats
  // that id and is dropped with its 'other', 'x' and 'y'; the row with the lower COD wins. The
  // lower-case 'n' in the third checks that a switched-off account is still listed, with Active
  // false.
  Insert("(PLATAFORMA, IDCONTA, IDLOJA, TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, DATAEXPIRAREFRESHTOKEN, ATIVO, "
         "AUTORIZATIONCODE, USERCODE) VALUES "
         "('IF', '', ' ', '', ' r1 ', '2026-12-01 10:00:00', '0000-00-00 00:00:00', 'S', 'code', 'uc'), "
         "('IF', 'default', 'other', 'x', 'y', NULL, NULL, 'S', NULL, NULL), "
         "('IF', 'loja2', 'm2', 't2', NULL, NULL, NULL, 'n', NULL, NULL)");
  config::IFoodConfig base;
  base.MerchantID = "env-merchant";
  base.AccessToken = "env-token";
  base.ClientID = "app";
  auto list = LoadIFoodAccountConfigs(ctx_, *pool_, base);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const auto& d = (*list)[0];
  EXPECT_EQ(d.IDConta, "default");
  EXPECT_EQ(d.Cfg.MerchantID, "env-merchant");  // a blank IDLOJA keeps the base
  EXPECT_EQ(d.Cfg.AccessToken, "");             // an empty TOKEN empties it
  EXPECT_EQ(d.Cfg.RefreshToken, "r1");
  EXPECT_EQ(d.Cfg.AccessTokenExpiry, utc(2026, 12, 1, 10));  // the stored text read as UTC
  // The zero date sets no expiry, which shows as a default-constructed time point.
  EXPECT_EQ(d.Cfg.RefreshTokenExpiry, TimePoint{});
  EXPECT_EQ(d.Cfg.AuthorizationCode, "code");
  EXPECT_EQ(d.Cfg.UserCode, "uc");
  EXPECT_EQ(d.Cfg.ClientID, "app");
  EXPECT_TRUE(d.Cfg.Active);
  EXPECT_EQ((*list)[1].IDConta, "loja2");
  EXPECT_EQ((*list)[1].Cfg.MerchantID, "m2");
  EXPECT_FALSE((*list)[1].Cfg.Active);
}

TEST_F(LoadersTest, DeliveryDiretoAndMuchTakeCredentialPairsWhole) {
  // The DD row has a CLIENTID but an empty CLIENTSECRET, so neither half may replace the base
  // pair; its LOGIN and SENHA are both filled and are taken. The DM row has both pairs complete.
  Insert("(PLATAFORMA, IDCONTA, IDLOJA, LOGIN, SENHA, CLIENTID, CLIENTSECRET, DATAEXPIRATOKEN, ATIVO) VALUES "
         "('DD', 'default', 'm', 'u', 'p', 'cid', '', '2026-12-01 10:00:00', 'S'), "
         "('DM', 'default', NULL, 'dmu', 'dmp', 'c', 's', NULL, 'N')");
  config::DeliveryDiretoConfig dd_base;
  dd_base.ClientID = "base-id";
  dd_base.ClientSecret = "base-secret";
  auto dd = LoadDeliveryDiretoAccountConfigs(ctx_, *pool_, dd_base);
  ASSERT_TRUE(dd) << dd.error().message();
  ASSERT_EQ(dd->size(), 1u);
  EXPECT_EQ((*dd)[0].Cfg.ClientID, "base-id");
  EXPECT_EQ((*dd)[0].Cfg.ClientSecret, "base-secret");
  EXPECT_EQ((*dd)[0].Cfg.Username, "u");
  // The stored 10:00 is expected as local time here, while the iFood test expects the same text as
  // UTC. Building this value with utc() would pass only where the local zone is UTC.
  core::CivilTime ten{};
  ten.year = 2026, ten.month = 12, ten.day = 1, ten.hour = 10;
  EXPECT_EQ((*dd)[0].Cfg.AccessTokenExpiry, core::FromLocalCivil(ten));  // a time value in the connection's zone

  auto dm = LoadDeliveryMuchAccountConfigs(ctx_, *pool_, {});
  ASSERT_TRUE(dm);
  ASSERT_EQ(dm->size(), 1u);
  // The switched-off account stays in the list, as for iFood; leaving inactive accounts out is
  // particular to the Open Delivery loader.
  EXPECT_FALSE((*dm)[0].Cfg.Active);
  EXPECT_EQ((*dm)[0].Cfg.ClientID, "c");
  EXPECT_EQ((*dm)[0].Cfg.Password, "dmp");
}

TEST_F(LoadersTest, OpenDeliveryAccounts) {
  config::ODPlatformConfig base;
  base.BaseURL = "https://env.example";
  base.MerchantID = "env-m";

  // No rows anywhere: one default account on the base.
  auto none = LoadODAccountConfigs(ctx_, *pool_, "MCAI", base);
  ASSERT_TRUE(none) << none.error().message();
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ((*none)[0].Cfg.BaseURL, "https://env.example");

  // Only the legacy row: it becomes the default account.
  ASSERT_TRUE(db().Exec("INSERT INTO configplataforma (PLATAFORMA, IDLOJA, LOGIN, CLIENTID, CLIENTSECRET, ATIVO) "
                        "VALUES ('MCAI', 'leg-m', 'https://legacy', 'leg-c', 'leg-s', 'S')"));
  auto legacy = LoadODAccountConfigs(ctx_, *pool_, "MCAI", base);
  ASSERT_TRUE(legacy);
  ASSERT_EQ(legacy->size(), 1u);
  EXPECT_EQ((*legacy)[0].IDConta, "default");
  // The legacy LOGIN column carries the base address. It replaces the one in the base because
  // BaseFromEnv is not set, while 'leg-m' loses to the merchant id already there and 'leg-c' fills
  // an empty client id.
  EXPECT_EQ((*legacy)[0].Cfg.BaseURL, "https://legacy");
  EXPECT_EQ((*legacy)[0].Cfg.MerchantID, "env-m");
  EXPECT_EQ((*legacy)[0].Cfg.ClientID, "leg-c");

  // Stored accounts: inactive ones are left out; the environment's merchant and base address win.
  Insert("(PLATAFORMA, IDCONTA, IDLOJA, LOGIN, CLIENTSECRET, TOKEN, DATAEXPIRATOKEN, ATIVO, AUTOATENDIMENTO) VALUES "
         "('MCAI', 'a', 'ma', 'https://a', 'sa', 'tok', '2026-12-01 10:00:00', 'S', 's'), "
         "('MCAI', 'b', 'mb', NULL, NULL, NULL, NULL, 'N', 'N'), "
         "('MCAI', '', NULL, ' ', NULL, NULL, NULL, 'S', 'N')");
  auto accounts = LoadODAccountConfigs(ctx_, *pool_, "MCAI", base);
  ASSERT_TRUE(accounts);
  // Of three rows, 'b' is inactive and left out. The row with the empty id becomes "default", and
  // its blank LOGIN keeps the base address.
  ASSERT_EQ(accounts->size(), 2u);
  const auto& a = (*accounts)[0];
  EXPECT_EQ(a.IDConta, "a");
  EXPECT_EQ(a.Cfg.BaseURL, "https://a");
  EXPECT_EQ(a.Cfg.MerchantID, "env-m");
  EXPECT_EQ(a.Cfg.ClientSecret, "sa");
  EXPECT_EQ(a.Cfg.AccessToken, "tok");
  EXPECT_EQ(a.Cfg.TokenExpiry, utc(2026, 12, 1, 10));
  EXPECT_TRUE(a.Cfg.AutoAtendimento);
  EXPECT_EQ((*accounts)[1].IDConta, "default");
  EXPECT_EQ((*accounts)[1].Cfg.BaseURL, "https://env.example");

  base.BaseFromEnv = true;
  auto env = LoadODAccountConfigs(ctx_, *pool_, "MCAI", base);
  ASSERT_TRUE(env);
  EXPECT_EQ((*env)[0].Cfg.BaseURL, "https://env.example");

  // Every account switched off: none runs.
  ASSERT_TRUE(db().Exec("UPDATE configplataformaloja SET ATIVO = 'N'"));
  // The legacy configplataforma row is still stored, yet the list must be empty: rows in
  // configplataformaloja, even inactive ones, rule out the legacy fallback.
  auto off = LoadODAccountConfigs(ctx_, *pool_, "MCAI", base);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
}

TEST_F(LoadersTest, StartUpMerges) {
  // Must exist before the first merge, since it captures only what is logged during its lifetime.
  testutil::LogRecorder rec;
  config::IFoodConfig ifood;
  ifood.ClientID = "env-client";
  // A missing default account is not an error: the merge succeeds and leaves one record with the
  // code CONFIG_MISSING.
  ASSERT_TRUE(MergeIFoodFromConfigPlataforma(ctx_, *pool_, ifood));
  ASSERT_EQ(rec.WithMsg("sem conta default em configplataformaloja").size(), 1u);
  EXPECT_EQ(rec.WithMsg("sem conta default em configplataformaloja")[0].Attr("code"), "CONFIG_MISSING");

  Insert("(PLATAFORMA, IDCONTA, IDLOJA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, DATAEXPIRAREFRESHTOKEN, ATIVO, "
         "AUTORIZATIONCODE, USERCODE, TOKENAA) VALUES "
         "('IF', 'default', 'm', 'stored-client', 'sec', '  ', 'ref', '2026-12-01 10:00:00', 'N', 'code', '', NULL), "
         "('AA', 'default', NULL, NULL, NULL, 'old-aa', NULL, NULL, 'S', NULL, NULL, ' ')");
  // These values, with the client id set above, show which side wins: a filled ClientID stays over
  // 'stored-client', and blank stored values do not erase the token or the user code.
  ifood.AccessToken = "keep";
  ifood.UserCode = "uc";
  ASSERT_TRUE(MergeIFoodFromConfigPlataforma(ctx_, *pool_, ifood));
  EXPECT_EQ(ifood.ClientID, "env-client");
  EXPECT_EQ(ifood.MerchantID, "m");
  EXPECT_EQ(ifood.ClientSecret, "sec");
  EXPECT_EQ(ifood.AccessToken, "keep");  // a blank stored token does not replace it
  EXPECT_EQ(ifood.RefreshToken, "ref");
  EXPECT_EQ(ifood.RefreshTokenExpiry, utc(2026, 12, 1, 10));
  EXPECT_EQ(ifood.AuthorizationCode, "code");
  EXPECT_EQ(ifood.UserCode, "uc");
  EXPECT_FALSE(ifood.Active);

  config::AnotaAiConfig aa;
  ASSERT_TRUE(MergeAnotaAiFromConfigPlataforma(ctx_, *pool_, aa));
  // The stored TOKENAA is blank, so the token comes from the TOKEN column. The second merge finds
  // a token already set and keeps it.
  EXPECT_EQ(aa.Token, "old-aa");
  aa.Token = "env";
  ASSERT_TRUE(MergeAnotaAiFromConfigPlataforma(ctx_, *pool_, aa));
  EXPECT_EQ(aa.Token, "env");

  ASSERT_TRUE(db().Exec("DROP TABLE configplataformaloja"));
  // With the table gone, the merge must both return the error and log it once; the loader must
  // return an error instead of falling back to a default account.
  EXPECT_FALSE(MergeIFoodFromConfigPlataforma(ctx_, *pool_, ifood));
  EXPECT_EQ(rec.WithMsg("falha ao consultar configplataformaloja").size(), 1u);
  EXPECT_FALSE(LoadIFoodAccountConfigs(ctx_, *pool_, {}));
}

}  // namespace
}  // namespace quintaro::mysql
