/*
 * Runs the settings store against a real database and checks the rows it leaves, the replication
 * log and the warnings. Each database test starts from an empty settings table with the log
 * cleared, calls the writers through settings_, then reads the row back with plain SQL or with the
 * store's own readers. Steps inside a test build on one another: a later call often proves that an
 * earlier value survived, so their order matters. The flag and account id helpers are checked
 * first, without a database.
 */
#include "adapters/mysql/account_settings.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "adapters/mysql/account_test_db_util.hpp"
#include "adapters/mysql/log_recorder_test_util.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

using namespace std::chrono_literals;
using testsupport::SqlRow;

// The two flags default in opposite directions. Only N, trimmed and in either case, makes an
// account inactive, so an empty, null or unknown value such as "x" counts as active. Self-service
// is on only for S, so those same values leave it off.
TEST(AccountFlags, ActiveAndSelfService) {
  struct Case {
    const char* value;
    // False stands for a NULL column, in which case the value is passed as empty text.
    bool not_null;
    bool active;
    bool self_service;
  } cases[] = {
      {"S", true, true, true},  {"N", true, false, false}, {" n ", true, false, false}, {"", true, true, false},
      {"", false, true, false}, {"x", true, true, false},  {" s", true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readActiveFlag(c.value, c.not_null), c.active) << "'" << c.value << "' " << c.not_null;
    EXPECT_EQ(readAutoAtendimentoFlag(c.value, c.not_null), c.self_service) << "'" << c.value << "'";
  }
  EXPECT_EQ(accountOrDefault("  "), "default");
  EXPECT_EQ(accountOrDefault(" loja2 "), "loja2");
}

class AccountSettingsTest : public testutil::StoreDBTest {
 protected:
  // The base opens pool_, so it has to run first. A skip in the base only returns from the base's
  // SetUp, hence the second check before pool_ is used.
  void SetUp() override {
    StoreDBTest::SetUp();
    if (IsSkipped()) return;
    settings_ = std::make_unique<AccountSettings>(pool_);
  }
  // Reads one account's columns as text, bypassing the store's readers. A missing row gives an
  // empty SqlRow, which cannot equal an expected row that has columns. The arguments are pasted
  // into the SQL, so pass only plain literals.
  SqlRow Account(const std::string& platform, const std::string& cols, const std::string& id = "default") {
    auto rows = Query("SELECT " + cols + " FROM configplataformaloja WHERE PLATAFORMA = '" + platform +
                      "' AND IDCONTA = '" + id + "'");
    return rows.empty() ? SqlRow{} : rows.front();
  }
  std::unique_ptr<AccountSettings> settings_;
};

// Settings screens send a secret back empty when it was not retyped, so an empty secret has to
// mean "keep" and not "clear".
TEST_F(AccountSettingsTest, CredentialWritersKeepStoredSecretsWhenEmpty) {
  ASSERT_TRUE(settings_->UpsertAFCredentials(ctx_, "ana", "s1"));
  // The login changes to "bia" while the password stays "s1", which shows that the empty argument
  // is judged per column and does not cancel the save.
  ASSERT_TRUE(settings_->UpsertAFCredentials(ctx_, "bia", ""));
  EXPECT_EQ(Account("AF", "LOGIN, SENHA, ATIVO"), (SqlRow{"bia", "s1", "S"}));

  // Seeded with SQL so that the tokens and expiries hold values before the save; otherwise the
  // NULLs expected below would prove nothing.
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, SENHA, CLIENTSECRET, TOKEN, "
                        "REFRESHTOKEN, DATAEXPIRATOKEN, DATAEXPIRAREFRESHTOKEN) VALUES ('DD', 'default', 'pw', 'sec', "
                        "'tok', 'ref', '2030-01-01 00:00:00', '2030-02-01 00:00:00')"));
  ASSERT_TRUE(settings_->UpsertDDCredentials(ctx_, "m1", "user", "", "cid", ""));
  EXPECT_EQ(Account("DD", "IDLOJA, LOGIN, SENHA, CLIENTID, CLIENTSECRET, TOKEN, REFRESHTOKEN, DATAEXPIRATOKEN, "
                          "DATAEXPIRAREFRESHTOKEN"),
            (SqlRow{"m1", "user", "pw", "cid", "sec", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  // The panel saves without the integration's client id and secret: the stored pair stays.
  ASSERT_TRUE(settings_->UpsertDDCredentials(ctx_, "m2", "user2", "", "", ""));
  EXPECT_EQ(Account("DD", "IDLOJA, LOGIN, SENHA, CLIENTID, CLIENTSECRET"), (SqlRow{"m2", "user2", "pw", "cid", "sec"}));

  // An empty Anota AI token keeps the stored one; a first save creates the row active with it empty.
  ASSERT_TRUE(settings_->UpsertAAToken(ctx_, ""));
  EXPECT_EQ(Account("AA", "TOKENAA, ATIVO"), (SqlRow{"", "S"}));
  ASSERT_TRUE(settings_->UpsertAAToken(ctx_, "aa-1"));
  ASSERT_TRUE(settings_->UpsertAAToken(ctx_, ""));
  EXPECT_EQ(Account("AA", "TOKENAA"), (SqlRow{"aa-1"}));
  auto aa = settings_->GetAASettings(ctx_);
  // Two checks in one: the result must be a success, and the optional inside it must hold a row.
  ASSERT_TRUE(aa && *aa);
  EXPECT_EQ((*aa)->Token, "aa-1");
}

TEST_F(AccountSettingsTest, UpsertKeepsSwitchedOffAccountOffAndBlankIdIsDefault) {
  // Switched off first, so that the credentials save meets an existing row and could wrongly turn
  // it on again.
  ASSERT_TRUE(settings_->UpsertIFoodActive(ctx_, "   ", false));
  ASSERT_TRUE(settings_->UpsertIFoodCredentials(ctx_, " ", "merch", "cid", "sec"));
  EXPECT_EQ(Account("IF", "IDLOJA, CLIENTID, CLIENTSECRET, ATIVO"), (SqlRow{"merch", "cid", "sec", "N"}));
  // Both blank ids, three spaces and one, ended on the same row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM configplataformaloja"), "1");

  // Replication: the upsert with its 'S' among the inserted values; the active write with its flag.
  const auto log = SqlLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("VALUES ('IF', 'default', 'N')"), std::string::npos) << log[0];
  // The logged statement carries 'S' although the row above still holds 'N': the 'S' is a value
  // for a newly inserted row and does not touch an existing flag.
  EXPECT_NE(log[1].find("VALUES ('IF', 'default', 'merch', 'cid', 'sec', 'S')"), std::string::npos) << log[1];
  EXPECT_EQ(log[1].back(), ';');
}

// A refused save must leave no trace, even when only one of its fields is bad and the others could
// have been stored.
TEST_F(AccountSettingsTest, IFoodPanelSaveIsWholeOrNothing) {
  ports::IFoodPanelSave save{.merchant_id = "m-1", .with_code = true, .authorization_code = "c1",
                             .code_verifier = "v1", .user_code = "U1", .active = false};
  ASSERT_TRUE(settings_->SaveIFoodPanel(ctx_, "", save));
  // The verifier is a byte column, so it is cast to be compared as text.
  const std::string cols = "IDLOJA, AUTORIZATIONCODE, CAST(AUTORIZATIONCODEVERIFIER AS CHAR), USERCODE, ATIVO";
  const SqlRow stored{"m-1", "c1", "v1", "U1", "N"};
  EXPECT_EQ(Account("IF", cols), stored);

  // A value a column cannot hold is refused before anything is written, whichever column it is.
  struct Case {
    const char* name;
    ports::IFoodPanelSave save;
    // The Portuguese label expected in the message, not the column name.
    const char* field;
  } cases[] = {
      {"emoji in the code", {.merchant_id = "m-2", .with_code = true, .authorization_code = "c\xF0\x9F\x98\x80"},
       "código de autorização"},
      {"code past 500", {.merchant_id = "m-2", .with_code = true, .authorization_code = std::string(501, 'c')},
       "código de autorização"},
      {"greek letter in the merchant", {.merchant_id = "m-\xCE\xA9", .active = true}, "id da loja"},
      {"not UTF-8 in the user code", {.merchant_id = "m-2", .with_code = true, .user_code = "\xFF"},
       "código de usuário"},
  };
  for (const auto& c : cases) {
    auto r = settings_->SaveIFoodPanel(ctx_, "default", c.save);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(core::Is(r.error(), ports::ErrSettingRefused)) << c.name << ": " << r.error().message();
    EXPECT_NE(r.error().message().find(fmt::format("\"{}\"", c.field)), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("1366"), std::string::npos) << r.error().message();
    // Most cases pair a valid new merchant, "m-2", with a bad code, so a write done column by
    // column would show here as a changed IDLOJA.
    EXPECT_EQ(Account("IF", cols), stored) << c.name;
  }

  // Windows-1252 text is stored; without a code the stored one stays, without a flag the flag stays.
  ASSERT_TRUE(settings_->SaveIFoodPanel(ctx_, "default", {.merchant_id = "Café €"}));
  EXPECT_EQ(Account("IF", cols), (SqlRow{"Café €", "c1", "v1", "U1", "N"}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM configplataformaloja"), "1");
}

TEST_F(AccountSettingsTest, WriteBacks) {
  // Has to exist before the writes, since it can only hold what is logged while it is recording.
  testutil::LogRecorder rec;
  const auto warn = "write-back ignorado — conta default inexistente";

  // No row: nothing created, a warning, success.
  ASSERT_TRUE(settings_->UpsertDMToken(ctx_, "", "t", Time(1'900'000'000s), "r"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM configplataformaloja"), "0");
  ASSERT_EQ(rec.WithMsg(warn).size(), 1u);
  // The op attribute tells which write found no row, as the warning text itself does not.
  EXPECT_EQ(rec.WithMsg(warn)[0].Attr("op"), "dm_token_update");

  // A row stored with an empty id is the account "default".
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA) VALUES ('IF', '')"));
  const Time exp(1'900'000'000s);
  ASSERT_TRUE(settings_->UpsertIFoodTokens(ctx_, "default", "acc", "ref", exp, Time{}));
  auto got = settings_->GetIFoodFullSettings(ctx_, "");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->AccessToken, "acc");
  EXPECT_EQ((*got)->RefreshToken, "ref");
  EXPECT_EQ((*got)->AccessTokenExpiry, exp);
  EXPECT_EQ((*got)->RefreshTokenExpiry, Time{});  // stored as the zero date
  EXPECT_EQ(Scalar("SELECT CAST(DATAEXPIRAREFRESHTOKEN AS CHAR) FROM configplataformaloja"), "0000-00-00 00:00:00");

  // The same values again change nothing, which is not a missing row.
  rec.Clear();
  // By default MySQL reports zero affected rows when an UPDATE sets the values already stored, so
  // that count alone cannot tell an unchanged row from a missing one.
  ASSERT_TRUE(settings_->UpsertIFoodTokens(ctx_, "default", "acc", "ref", exp, Time{}));
  EXPECT_TRUE(rec.WithMsg(warn).empty());

  // Clearing the tokens stores empty texts and the zero date.
  ASSERT_TRUE(settings_->UpsertIFoodTokens(ctx_, "", "", "", Time{}, Time{}));
  EXPECT_EQ(Query("SELECT CAST(TOKEN AS CHAR), CAST(DATAEXPIRATOKEN AS CHAR) FROM configplataformaloja"),
            (std::vector<SqlRow>{{"", "0000-00-00 00:00:00"}}));

  ASSERT_TRUE(settings_->UpsertIFoodAuthCode(ctx_, "", "code", "", "uc"));
  got = settings_->GetIFoodFullSettings(ctx_, "default");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->AuthorizationCode, "code");
  EXPECT_EQ((*got)->AuthorizationCodeVerifier, "");
  EXPECT_EQ((*got)->UserCode, "uc");

  EXPECT_TRUE(SqlLog().empty());  // write-backs are never replicated
}

TEST_F(AccountSettingsTest, ReadersOfMissingRowsAndOpenDelivery) {
  auto none = settings_->GetODFullSettings(ctx_, "MCAI");
  ASSERT_TRUE(none);
  // The outer result succeeded; it is the inner optional that is empty.
  EXPECT_FALSE(*none);
  auto dd = settings_->GetDDFullSettings(ctx_);
  ASSERT_TRUE(dd);
  EXPECT_FALSE(*dd);

  ASSERT_TRUE(settings_->UpsertODFullSettings(ctx_, "MCAI", "Nome", "https://od.example", "m", "c", "s"));
  ASSERT_TRUE(settings_->UpsertODFullSettings(ctx_, "MCAI", "Nome", "https://od.example", "m", "c", ""));
  auto od = settings_->GetODFullSettings(ctx_, "MCAI");
  ASSERT_TRUE(od && *od);
  EXPECT_EQ(**od, (ports::ODFullSettings{"https://od.example", "m", "c", "s"}));
  // Both client values are empty this time: the URL and merchant move to the new ones, while "c"
  // and "s" remain from the first save.
  ASSERT_TRUE(settings_->UpsertODFullSettings(ctx_, "MCAI", "Nome", "https://od2.example", "m2", "", ""));
  od = settings_->GetODFullSettings(ctx_, "MCAI");
  ASSERT_TRUE(od && *od);
  EXPECT_EQ(**od, (ports::ODFullSettings{"https://od2.example", "m2", "c", "s"}));
  ASSERT_TRUE(settings_->UpsertODActive(ctx_, "MCAI", false));
  EXPECT_EQ(Account("MCAI", "ATIVO"), (SqlRow{"N"}));
}

}  // namespace
}  // namespace quintaro::mysql
