/*
 * Checks the two text parsers directly, and the seeding and clean-up steps against a test
 * database. The fixture loads the ERP schema, opens a pool, runs the schema steps and then empties
 * sqllog, so a row found there later was written during the test itself. The database tests put
 * rows in the legacy tables, call the steps through the pool, and read back the tables, sqllog and
 * the recorded log entries. Token helpers build payloads whose expiry lies on a chosen side of the
 * current time.
 */
#include "adapters/mysql/migrations.hpp"

#include <gtest/gtest.h>

#include "adapters/mysql/log_recorder_test_util.hpp"
#include "adapters/mysql/schema.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

using namespace std::chrono_literals;
using testsupport::DatabaseTest;
using testsupport::SqlRow;

// A JWT whose payload is the given JSON (header and signature are not read).
std::string jwt(const std::string& payload_json) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Not cleared between bytes: bits counts the low bits still unread (at most 13), and older bits
  // shift harmlessly out of the unsigned.
  unsigned val = 0;
  int bits = 0;
  for (unsigned char c : payload_json) {
    val = (val << 8) | c;
    bits += 8;
    // Six bits leave from the top of the unread ones. For '{' (0x7B) the first six give 30, 'e',
    // and two bits wait; with '"' (0x22) after it the next six give 50, 'y'.
    while (bits >= 6) {
      out.push_back(kAlphabet[(val >> (bits - 6)) & 0x3F]);
      bits -= 6;
    }
  }
  // Two or four bits can be left over; they are moved to the top of a last sextet and no '=' is
  // added, as JWT parts are unpadded.
  if (bits > 0) out.push_back(kAlphabet[(val << (6 - bits)) & 0x3F]);
  return "eyJhbGciOiJIUzI1NiJ9." + out + ".c2ln";
}

// Whole seconds since the Unix epoch, the unit of a JWT's "exp".
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(Migrations, SplitMerchantsIF) {
  // The second "123" is a duplicate of the first, and "456" matches only once the line break
  // before it is gone.
  EXPECT_EQ(splitMerchantsIF("123, \n456,123"), (std::vector<std::string>{"123", "456"}));
  EXPECT_EQ(splitMerchantsIF(" a\r\n ,, b ,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitMerchantsIF(" , \n").empty());
}

TEST(Migrations, JwtExp) {
  EXPECT_EQ(jwtExp(jwt(R"({"exp":1700000000})")), Time(std::chrono::seconds(1700000000)));
  EXPECT_EQ(jwtExp("  " + jwt(R"({"sub":"x","exp":1700000001})") + "\n"), Time(std::chrono::seconds(1700000001)));
  // Each of these has to come back empty rather than fail: no dots, no claim, a zero claim, a
  // claim that is text, a payload that is not JSON, and characters outside the base64url alphabet.
  for (const std::string& bad : {std::string("no-dots"), jwt(R"({"sub":"x"})"), jwt(R"({"exp":0})"),
                                jwt(R"({"exp":"soon"})"), jwt("not json"), std::string("a.@@@.b")}) {
    EXPECT_EQ(jwtExp(bad), std::nullopt) << bad;
  }
}

class MigrationsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip raised in the base SetUp ends only that function, so without this return the lines
    // below would go on to use the database.
    if (IsSkipped()) return;
    ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_schema.sql")));
    auto pool = Pool::Open(db().dsn());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
    // The schema steps have to come before the seeds, whose target table configplataformaloja does
    // not exist in the ERP's own schema.
    EnsureIFoodColumns(ctx_, *pool_);
    EnsureMultiStoreSchema(ctx_, *pool_);
    // Starts the replication log at zero, so that the tests can count its rows exactly.
    ASSERT_TRUE(db().Exec("DELETE FROM sqllog"));
  }
  // Reads a platform's accounts in COD order. The expiry is reduced to "1" or "0" because its
  // exact time depends on when the test runs.
  std::vector<SqlRow> Accounts(const char* platform) {
    return db().Query(std::string("SELECT IDCONTA, NOMELOJA, IDLOJA, LOGIN, SENHA, CAST(REFRESHTOKEN AS CHAR), "
                                  "DATAEXPIRAREFRESHTOKEN IS NOT NULL, ATIVO FROM configplataformaloja WHERE "
                                  "PLATAFORMA = '") +
                      platform + "' ORDER BY COD");
  }

  core::Context ctx_ = core::Context::Background();
  std::shared_ptr<Pool> pool_;
};

TEST_F(MigrationsTest, IFoodStoresFromTheLegacyRow) {
  // A full day either side of now, so a slow run cannot move a token across its expiry.
  const std::string tomorrow = jwt(R"({"exp":)" + std::to_string(unix_now() + 86400) + "}");
  const std::string yesterday = jwt(R"({"exp":)" + std::to_string(unix_now() - 86400) + "}");
  struct Case {
    const char* name;
    std::string stores;
    std::string refresh;
    std::vector<SqlRow> want;
  };
  // Several stores give one account per store, keyed by the store id, switched off and with a NULL
  // token. A single store becomes "default" and is on only with a token that has not expired;
  // otherwise the token is stored as an empty string, which the comparison tells apart from NULL.
  const Case cases[] = {
      {"several stores, deduplicated, all off", "123, \n456,123", tomorrow,
       {{"123", "123", "123", "login", "senha", std::nullopt, "0", "N"},
        {"456", "456", "456", "login", "senha", std::nullopt, "0", "N"}}},
      {"one store, token valid until tomorrow", "777", tomorrow,
       {{"default", "777", "777", "login", "senha", tomorrow, "1", "S"}}},
      {"one store, expired token", "777", yesterday, {{"default", "777", "777", "login", "senha", "", "0", "N"}}},
      {"one store, token without expiry", "777", "opaque", {{"default", "777", "777", "login", "senha", "", "0", "N"}}},
      {"no store", " , ", tomorrow, {}},
  };
  for (const auto& c : cases) {
    // Both tables are emptied for each case, since an account left by the previous one would
    // occupy the "default" key and block the next seed.
    ASSERT_TRUE(db().Exec("DELETE FROM configplataformaloja; DELETE FROM configplataformas"));
    // The login goes in with spaces around it and is expected back trimmed.
    ASSERT_TRUE(pool_->Exec(ctx_,
                            "INSERT INTO configplataformas (IDLOJAIF, LOGINIF, SENHAIF, REFRESHTOKENIF) VALUES (?, ?, "
                            "?, ?)",
                            Blob{c.stores}, " login ", "senha", Blob{c.refresh}));
    SeedIFoodStoresFromConfigPlataformas(ctx_, *pool_);
    EXPECT_EQ(Accounts("IF"), c.want) << c.name;
  }
  // Only free keys are filled: an existing account stays as it is.
  ASSERT_TRUE(db().Exec("INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, LOGIN) VALUES ('IF', 'default', "
                        "'kept'); DELETE FROM configplataformas; INSERT INTO configplataformas (IDLOJAIF, LOGINIF) "
                        "VALUES ('777', 'other')"));
  SeedIFoodStoresFromConfigPlataformas(ctx_, *pool_);
  EXPECT_EQ(db().Scalar("SELECT GROUP_CONCAT(LOGIN) FROM configplataformaloja"), "kept");
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM sqllog"), "0");  // migrations are not replicated
}

TEST_F(MigrationsTest, DefaultAccountsAndTheOtherLegacyColumns) {
  // IF has a store id in both legacy tables, so the result shows which source wins. The other
  // values cover a blank token, an empty password, a missing id and an id with spaces and a line
  // break around it.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO configplataforma (PLATAFORMA, IDLOJA, CLIENTID, CLIENTSECRET, SENHA, TOKENAA) VALUES "
      "('IF', 'merchant-if', 'cid', 'csecret', NULL, NULL), ('AF', NULL, NULL, NULL, 'af-pw', NULL), "
      "('DD', NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO configplataformas (IDLOJAIF, LOGINIF, TOKENAA, LOGINDM, SENHADM, IDCLIENTDI, CLIENTSECRETDI, "
      "IDLOJATD, IDLOJAMC) VALUES ('other-if', 'l', '  ', 'dm-login', '', 'di-id', 'di-secret', ' td\\r\\n', NULL)"));
  testutil::LogRecorder logs;
  // Called in the order of the header. The default accounts come first and take the IF key, which
  // is why "merchant-if" is expected below and not "other-if".
  SeedDefaultAccounts(ctx_, *pool_);
  SeedIFoodStoresFromConfigPlataformas(ctx_, *pool_);
  SeedAnotaAiFromConfigPlataformas(ctx_, *pool_);
  SeedDeliveryMuchFromConfigPlataformas(ctx_, *pool_);
  SeedDeliveryInboxFromConfigPlataformas(ctx_, *pool_);
  SeedWideStoreIDsFromConfigPlataformas(ctx_, *pool_);

  const auto rows = db().Query(
      "SELECT PLATAFORMA, IDCONTA, IDLOJA, CLIENTID, CLIENTSECRET, SENHA, ATIVO FROM configplataformaloja ORDER BY COD");
  const std::vector<SqlRow> want = {
      {"IF", "default", "merchant-if", "cid", "csecret", std::nullopt, "S"},
      {"AF", "default", std::nullopt, std::nullopt, std::nullopt, "af-pw", "S"},
      {"DI", "default", std::nullopt, "di-id", "di-secret", std::nullopt, "S"},
      {"TD", "default", "td", std::nullopt, std::nullopt, std::nullopt, "S"},
  };
  EXPECT_EQ(rows, want);  // no DD (no credential), no AA (blank token), no DM (no password), no MC
  // Logged once even though the IF account already existed and kept its values.
  EXPECT_EQ(logs.WithMsg("iFood migrado de configplataformas (loja única)").size(), 1u);
  EXPECT_EQ(logs.AllText().find("di-secret"), std::string::npos);

  // Step two fills an empty "default" account from the legacy row of its platform.
  ASSERT_TRUE(db().Exec("DELETE FROM configplataformaloja WHERE PLATAFORMA = 'IF';"
                        "INSERT INTO configplataformaloja (PLATAFORMA, IDCONTA, NOMELOJA) VALUES ('IF', 'default', 'x')"));
  // The account has a name but no credentials, so it counts as empty and is filled in place.
  SeedDefaultAccounts(ctx_, *pool_);
  EXPECT_EQ(db().Scalar("SELECT CONCAT(IDLOJA, '/', CLIENTID) FROM configplataformaloja WHERE PLATAFORMA = 'IF'"),
            "merchant-if/cid");
}

TEST_F(MigrationsTest, LegacyTablesAbsentOnlyLogAtDebug) {
  // This schema variant lacks legacy tables, yet the steps have to return normally and leave no
  // account behind.
  ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_variant_without_legacy_tables.sql")));
  testutil::LogRecorder logs;
  SeedDefaultAccounts(ctx_, *pool_);
  SeedIFoodStoresFromConfigPlataformas(ctx_, *pool_);
  SeedWideStoreIDsFromConfigPlataformas(ctx_, *pool_);
  CleanupOrphanPlatformRows(ctx_, *pool_);
  for (const auto& e : logs.Entries()) {
    if (e.msg == "falha ao criar conta default em configplataformaloja" ||
        e.msg == "falha ao preencher conta default em configplataformaloja") {
      continue;  // the account copy reads a table that is not there
    }
    EXPECT_EQ(e.level, logging::Level::Debug) << e.msg;
  }
  EXPECT_EQ(logs.WithMsg("sem configplataformas legada para a plataforma").size(), 2u);
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM configplataformaloja"), "0");
}

TEST_F(MigrationsTest, BackfillAndOrphanCleanup) {
  // NULL and '' both count as missing and become "default", while 'loja2' has to survive. In
  // configplataforma the NULL and blank rows are the orphans.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, IDCONTA) VALUES ('a', NULL), ('b', ''), ('c', 'loja2');"
                        "INSERT INTO configplataforma (PLATAFORMA) VALUES ('IF'), (NULL), (' ')"));
  testutil::LogRecorder logs;
  BackfillDefaultIDConta(ctx_, *pool_);
  CleanupOrphanPlatformRows(ctx_, *pool_);
  EXPECT_EQ(db().Scalar("SELECT GROUP_CONCAT(IDCONTA ORDER BY COD) FROM ifoodmovimento"), "default,default,loja2");
  EXPECT_EQ(db().Scalar("SELECT GROUP_CONCAT(PLATAFORMA) FROM configplataforma"), "IF");
  const auto backfill = logs.WithMsg("ifoodmovimento.IDCONTA legado normalizado para default");
  ASSERT_EQ(backfill.size(), 1u);
  EXPECT_EQ(backfill[0].Attr("rows"), "2");
  const auto cleanup = logs.WithMsg("linhas órfãs de configplataforma removidas");
  ASSERT_EQ(cleanup.size(), 1u);
  EXPECT_EQ(cleanup[0].Attr("rows"), "2");
  // The backfill leaves no trace in sqllog; the clean-up records its DELETE there.
  EXPECT_EQ(db().Scalar("SELECT SQLTEXT FROM sqllog"),
            "DELETE FROM configplataforma WHERE PLATAFORMA IS NULL OR TRIM(PLATAFORMA) = '';");

  // A second run finds nothing to change, so it must neither log nor add a row to sqllog.
  logs.Clear();
  BackfillDefaultIDConta(ctx_, *pool_);
  CleanupOrphanPlatformRows(ctx_, *pool_);
  EXPECT_TRUE(logs.Entries().empty());
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM sqllog"), "1");
}

}  // namespace
}  // namespace quintaro::mysql
