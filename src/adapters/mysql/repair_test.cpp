/*
 * Damages a real MyISAM index on disk and checks that the start-up repair finds it, fixes it and
 * logs it. The fixture loads the ERP schema, DamageIndex writes into the server's data directory,
 * and a pool then runs the functions under test. It therefore needs a server whose data files this
 * process can write.
 */
#include "adapters/mysql/repair.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "adapters/mysql/log_recorder_test_util.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

using testsupport::DatabaseTest;

class RepairTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be checked
    // before the database is used.
    if (IsSkipped()) return;
    ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_schema.sql")));
  }

  // Overwrites part of a table's index file while the server has it closed.
  void DamageIndex(const std::string& table) {
    // Makes the server write out and close its table files; otherwise it could go on using its
    // cached index and miss the damage.
    ASSERT_TRUE(db().Exec("FLUSH TABLES"));
    const std::string path = db().DataDir() + "/" + db().database() + "/" + table + ".MYI";
    // Opening for both reading and writing keeps the rest of the file and fails if it does not
    // exist.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f) << path;
    // Overwrites bytes 1024 to 2047 with FF.
    f.seekp(1024);
    const std::string junk(1024, '\xff');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    ASSERT_TRUE(f.good());
  }

  core::Context ctx_ = core::Context::Background();
};

TEST_F(RepairTest, RepairsADamagedIndexAndSkipsAMissingTable) {
  // Three situations in one run: a table to damage, a healthy one with data, and one that is
  // missing.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodlogs (DATAHORA, CODPEDIDO) SELECT NOW(), CONCAT('p', seq) FROM seq_1_to_300;"
      "INSERT INTO ifoodpagamentos (CODMOV, NOME) VALUES (1, 'PIX');"
      "DROP TABLE ifoodpedidosjson"));
  DamageIndex("ifoodlogs");

  auto pool = Pool::Open(db().dsn());
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_TRUE(tableNeedsRepair(ctx_, **pool, "ifoodlogs"));

  // Created before the repair so that it captures the messages of that run.
  testutil::LogRecorder logs;
  EXPECT_EQ(RepairCrashedTables(ctx_, **pool), std::vector<std::string>{"ifoodlogs"});

  const auto warned = logs.WithMsg("tabela MyISAM corrompida, reparando");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].Attr("table"), "ifoodlogs");
  EXPECT_EQ(warned[0].Attr("code"), "TABLE_REPAIR");
  EXPECT_EQ(warned[0].Attr("component"), "mysql");
  ASSERT_EQ(logs.WithMsg("tabela reparada").size(), 1u);
  EXPECT_TRUE(logs.WithMsg("não foi possível reparar a tabela").empty());
  // A missing table is skipped silently, so its name appears nowhere in the log.
  EXPECT_EQ(logs.AllText().find("ifoodpedidosjson"), std::string::npos);

  // The table works again and kept its rows; a second pass finds nothing to do.
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM ifoodlogs WHERE CODPEDIDO = 'p42'"), "1");
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM ifoodlogs"), "300");
  EXPECT_TRUE(RepairCrashedTables(ctx_, **pool).empty());
}

TEST_F(RepairTest, JudgesCheckAndRepairMessages) {
  auto pool = Pool::Open(db().dsn());
  ASSERT_TRUE(pool);
  EXPECT_FALSE(tableNeedsRepair(ctx_, **pool, "ifoodmovimento"));
  // The server reports a missing table as an error row, which must not be taken for damage.
  EXPECT_FALSE(tableNeedsRepair(ctx_, **pool, "does_not_exist"));
  EXPECT_TRUE(repairOK(ctx_, **pool, "REPAIR TABLE `ifoodmovimento`"));
  // A repair statement that fails or reports an error does not count as a repair.
  EXPECT_FALSE(repairOK(ctx_, **pool, "REPAIR TABLE `does_not_exist`"));
  // Without a table name the statement is a syntax error, so the query itself fails and there are
  // no rows to judge.
  EXPECT_FALSE(repairOK(ctx_, **pool, "REPAIR TABLE"));
}

}  // namespace
}  // namespace quintaro::mysql
