/*
 * Runs the schema steps against a real test database loaded with the ERP's tables, then checks
 * three things: the resulting column types, the statements left in `sqllog`, and the log lines.
 * The fixture loads the schema before opening the pool, so each test begins from the old
 * structure. Code under test goes through `pool_`, while setup and checks use the separate `db()`
 * helper. One test covers a complete first and second start; the others cover widening, a failing
 * change, and the probes with the queue.
 */
#include "adapters/mysql/schema.hpp"

#include <gtest/gtest.h>

#include "adapters/mysql/log_recorder_test_util.hpp"
#include "adapters/mysql/startup.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

using testsupport::DatabaseTest;
using testsupport::FixturePath;

class SchemaTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip raised in the base SetUp only leaves that function, so this one has to return as well
    // before touching a database that may not be there.
    if (IsSkipped()) return;
    ASSERT_TRUE(db().ExecFile(FixturePath("erp_schema.sql")));
    auto pool = Pool::Open(db().dsn());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
  }

  // What the start-up does against the database, as the composition root runs it.
  bool Start() {
    // The result of the schema steps decides whether the one-time migrations run; the clean-ups
    // run on both kinds of start.
    const bool first = RunSchemaSteps(ctx_, *pool_);
    if (first) RunFirstStartMigrations(ctx_, *pool_);
    RunEveryStartCleanups(ctx_, *pool_);
    return first;
  }

  // COD order is insertion order, which lets the tests check the sequence of the changes and not
  // just their presence.
  std::vector<std::string> Queued() {
    std::vector<std::string> out;
    for (auto& r : db().Query("SELECT SQLTEXT FROM sqllog ORDER BY COD")) out.push_back(r[0].value_or(""));
    return out;
  }

  // Gives the type as the server reports it, or "<missing>" when there is no such column, so a
  // failed comparison shows which case it was.
  std::string ColumnType(const char* table, const char* column) {
    return db()
        .Scalar(std::string("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                            "TABLE_NAME = '") +
                table + "' AND COLUMN_NAME = '" + column + "'")
        .value_or("<missing>");
  }

  core::Context ctx_ = core::Context::Background();
  std::shared_ptr<Pool> pool_;
};

TEST_F(SchemaTest, FirstStartBuildsAndQueuesEveryChangeAndTheSecondChangesNothing) {
  // One valid platform row and two with a NULL or blank PLATAFORMA give the clean-up something to
  // delete and something to keep. The single `configplataformas` row holds three sets of
  // credentials and should become three accounts. The order without an IDCONTA is there for the
  // back-fill.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO configplataforma (PLATAFORMA, IDLOJA, LOGIN) VALUES ('TD', 'loja-td', 'https://td.example'), "
      "(NULL, 'x', NULL), ('  ', NULL, NULL);"
      "INSERT INTO configplataformas (IDLOJAIF, LOGINIF, SENHAIF, TOKENAA, LOGINDM, SENHADM) "
      "VALUES ('m-1', 'ifood-login', 'pw', ' aa-token ', 'dm-login', 'dm-pw');"
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS) VALUES ('o1', 'IF', 'P')"));
  testutil::LogRecorder logs;

  EXPECT_TRUE(Start());

  EXPECT_EQ(ColumnType("configplataformaloja", "PLATAFORMA"), "varchar(20)");
  EXPECT_EQ(ColumnType("configplataformaloja", "AUTOATENDIMENTO"), "char(1)");
  EXPECT_EQ(ColumnType("configplataforma", "AUTORIZATIONCODEVERIFIER"), "varchar(500)");
  EXPECT_EQ(ColumnType("configplataforma", "TOKENAA"), "text");
  // The expected text relies on a server that reports a display width for integers.
  EXPECT_EQ(ColumnType("ifoodlogs", "DURACAO_MS"), "int(11)");
  EXPECT_EQ(ColumnType("ifoodmovimento", "IDCONTA"), "varchar(60)");
  EXPECT_EQ(ColumnType("ifoodmovimentoam", "IDCONTA"), "varchar(60)");
  EXPECT_EQ(ColumnType("ifoodmovimento", "AGENDADO"), "char(1)");
  EXPECT_EQ(db().Scalar("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                        "TABLE_NAME = 'configplataformaloja'"),
            "MyISAM");
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                        "TABLE_NAME = 'ifoodlogs' AND INDEX_NAME = 'idx_ifoodlogs_codpedido'"),
            "1");

  // Every structural change is queued, self-contained, after it succeeded; then the orphan clean-up.
  const auto queued = Queued();
  // 17 is five columns for `configplataforma`, six columns and an index for `ifoodlogs`, one new
  // table, three order columns, and the clean-up DELETE. A new schema step changes this total and
  // may shift the positions checked below.
  ASSERT_EQ(queued.size(), 17u) << ::testing::PrintToString(queued);
  EXPECT_EQ(queued[0], "ALTER TABLE `configplataforma` ADD COLUMN `AUTORIZATIONCODE` VARCHAR(500) NULL DEFAULT NULL;");
  EXPECT_EQ(queued[11], "CREATE INDEX idx_ifoodlogs_codpedido ON ifoodlogs (CODPEDIDO);");
  EXPECT_EQ(queued[12], std::string(ConfigPlataformaLojaDDL()) + ";");
  EXPECT_EQ(queued[15], "ALTER TABLE `ifoodmovimento` ADD COLUMN `AGENDADO` CHAR(1) NULL DEFAULT NULL;");
  EXPECT_EQ(queued[16], "DELETE FROM configplataforma WHERE PLATAFORMA IS NULL OR TRIM(PLATAFORMA) = '';");
  // One fewer than the queue, because the DELETE is not a structural change and does not pass
  // through applyStructural.
  EXPECT_EQ(logs.WithMsg("estrutura aplicada e enfileirada para replicação").size(), 16u);

  // The seeds ran once: accounts from both legacy tables; the back-fill and the clean-up too.
  const auto accounts = db().Query(
      "SELECT PLATAFORMA, IDCONTA, IDLOJA, LOGIN, SENHA, TOKENAA, ATIVO FROM configplataformaloja ORDER BY COD");
  // One account from `configplataforma` (TD) and three from the single legacy row (IF, AA, DM).
  // The token was stored as ' aa-token ' and is expected without the spaces.
  ASSERT_EQ(accounts.size(), 4u);
  EXPECT_EQ(accounts[0], (testsupport::SqlRow{"TD", "default", "loja-td", "https://td.example", std::nullopt,
                                               std::nullopt, "S"}));
  EXPECT_EQ(accounts[1], (testsupport::SqlRow{"IF", "default", "m-1", "ifood-login", "pw", std::nullopt, "N"}));
  EXPECT_EQ(accounts[2], (testsupport::SqlRow{"AA", "default", std::nullopt, std::nullopt, std::nullopt, "aa-token",
                                               "S"}));
  EXPECT_EQ(accounts[3],
            (testsupport::SqlRow{"DM", "default", std::nullopt, "dm-login", "dm-pw", std::nullopt, "S"}));
  EXPECT_EQ(db().Scalar("SELECT IDCONTA FROM ifoodmovimento"), "default");
  // Of the three rows inserted, the NULL and the blank platform are gone and TD remains.
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM configplataforma"), "1");

  // Secrets of the migrated accounts appear in no log line.
  const auto text = logs.AllText();
  for (const char* secret : {"dm-pw", "aa-token", "ifood-login"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // A second start against the same database: no change, nothing queued, no seed.
  ASSERT_TRUE(db().Exec("UPDATE configplataformaloja SET LOGIN = 'changed' WHERE PLATAFORMA = 'DM'"));
  logs.Clear();
  EXPECT_FALSE(Start());
  // The queue is not emptied between the starts, so an unchanged 17 means the second start added
  // nothing.
  EXPECT_EQ(Queued().size(), 17u);
  EXPECT_TRUE(logs.WithMsg("estrutura aplicada e enfileirada para replicação").empty());
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM configplataformaloja"), "4");
  EXPECT_EQ(db().Scalar("SELECT LOGIN FROM configplataformaloja WHERE PLATAFORMA = 'DM'"), "changed");
}

TEST_F(SchemaTest, WidensAShortPlatformColumnOnlyWhenShorterThan20) {
  struct Case {
    const char* declared;
    const char* after;
    bool queued;
  };
  for (const Case c : {Case{"VARCHAR(10)", "varchar(20)", true}, Case{"VARCHAR(30)", "varchar(30)", false}}) {
    // Each round rebuilds the table with only three columns and empties the queue, so the
    // statements found belong to that round. As the table exists, the CREATE step is skipped and
    // the column steps do the work.
    ASSERT_TRUE(db().Exec(std::string("DROP TABLE IF EXISTS configplataformaloja; DELETE FROM sqllog; "
                                      "CREATE TABLE configplataformaloja (COD INT NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                                      "PLATAFORMA ") +
                          c.declared + " NOT NULL, IDCONTA VARCHAR(60) NOT NULL DEFAULT 'default') ENGINE=MyISAM"));
    EnsureMultiStoreSchema(ctx_, *pool_);
    EXPECT_EQ(ColumnType("configplataformaloja", "PLATAFORMA"), c.after) << c.declared;
    const auto queued = Queued();
    const std::string widen = "ALTER TABLE `configplataformaloja` MODIFY `PLATAFORMA` VARCHAR(20) NOT NULL;";
    // At 10 the MODIFY must be queued; at 30 it must not, since it would shorten the column to 20.
    EXPECT_EQ(std::find(queued.begin(), queued.end(), widen) != queued.end(), c.queued) << c.declared;
    // The missing AUTOATENDIMENTO column is added either way.
    EXPECT_EQ(ColumnType("configplataformaloja", "AUTOATENDIMENTO"), "char(1)") << c.declared;
  }
}

TEST_F(SchemaTest, FailedChangeIsLoggedAndNotQueued) {
  // Without the table, the column probe still succeeds and answers "no", so the ALTER is attempted
  // and fails on the server. This is the path where a change fails, not the probe.
  ASSERT_TRUE(db().Exec("DROP TABLE ifoodmovimentoam"));
  testutil::LogRecorder logs;
  EnsureMultiStoreSchema(ctx_, *pool_);
  const auto fails = logs.WithMsg("falha em mudança estrutural");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0].Attr("object"), "coluna ifoodmovimentoam.IDCONTA");
  EXPECT_EQ(fails[0].Attr("code"), "SCHEMA_ALTER_FAIL");
  EXPECT_EQ(fails[0].Attr("op"), "ensure_schema");
  // A statement that failed here must not reach the queue, or it would be replayed elsewhere.
  for (const auto& q : Queued()) EXPECT_EQ(q.find("ifoodmovimentoam"), std::string::npos) << q;
  // The steps after the failed one still ran.
  EXPECT_EQ(ColumnType("ifoodmovimento", "AGENDADO"), "char(1)");
}

TEST_F(SchemaTest, ProbesAndQueueNormalisation) {
  EXPECT_TRUE(tableExists(ctx_, *pool_, "ifoodlogs"));
  // No start has run in this test, so the table and the index added by the schema steps are still
  // absent.
  EXPECT_FALSE(tableExists(ctx_, *pool_, "configplataformaloja"));
  EXPECT_EQ(columnExistsErr(ctx_, *pool_, "ifooddetmovimento", "CODMONTAGEM").value(), true);
  EXPECT_EQ(columnExistsErr(ctx_, *pool_, "ifooddetmovimento", "NOPE").value(), false);
  EXPECT_EQ(columnLength(ctx_, *pool_, "ifoodmovimento", "CLIENTE"), 100);
  // The three answers of columnLength: 100 for a VARCHAR, 0 for an integer column that exists, and
  // nullopt for one that does not.
  EXPECT_EQ(columnLength(ctx_, *pool_, "ifoodmovimento", "COD"), 0);
  EXPECT_EQ(columnLength(ctx_, *pool_, "ifoodmovimento", "NOPE"), std::nullopt);
  // PRIMARY is the name MySQL gives to the index of a primary key.
  EXPECT_TRUE(indexExists(ctx_, *pool_, "ifoodmovimento", "PRIMARY"));
  EXPECT_FALSE(indexExists(ctx_, *pool_, "ifoodlogs", "idx_ifoodlogs_codpedido"));

  enqueueSQLLog(ctx_, *pool_, "  UPDATE t SET A = 'x' ;;\n");
  enqueueSQLLog(ctx_, *pool_, "DELETE FROM t");
  // The outer whitespace goes first, then both semicolons, then one is added. The space before
  // them is not trimmed again, hence "'x' ;".
  EXPECT_EQ(Queued(), (std::vector<std::string>{"UPDATE t SET A = 'x' ;", "DELETE FROM t;"}));
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM sqllog WHERE DATAHORA IS NULL"), "0");

  // Dropping the queue table forces the insert to fail. enqueueSQLLog returns nothing, so the
  // warning is the only sign of it, and it must not reveal the password in the statement.
  ASSERT_TRUE(db().Exec("DROP TABLE sqllog"));
  testutil::LogRecorder logs;
  enqueueSQLLog(ctx_, *pool_, "UPDATE configplataformaloja SET SENHA = 'hunter2'");
  const auto warn = logs.WithMsg("falha ao enfileirar sqllog para replicação");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].Attr("code"), "DB_EXEC_FAIL");
  EXPECT_EQ(logs.AllText().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace quintaro::mysql
