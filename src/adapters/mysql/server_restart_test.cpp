// What a restart of the database server does to the store's pooled connections. The test runs its
// own server (scripts/test-db), so restarting it disturbs no other test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapters/mysql/integration_repo_test_util.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::mysql {
namespace {

std::filesystem::path testDBScript() {
  // tests/fixtures/<file> -> <checkout>/scripts/test-db
  return testsupport::FixturePath("erp_schema.sql").parent_path().parent_path().parent_path() / "scripts" /
         "test-db";
}

bool runTestDB(const char* cmd, const std::filesystem::path& dir) {
  const std::string line = testDBScript().string() + " " + cmd + " '" + dir.string() + "' >/dev/null";
  return std::system(line.c_str()) == 0;
}

class ServerRestartTest : public RepoTest {
 protected:
  void SetUp() override {
    if (!testsupport::LoadTestServer()) GTEST_SKIP() << "QUINTARO_TEST_DB_FILE not set: no test database";
    ASSERT_TRUE(runTestDB("start", server_dir_)) << "starting a private test server in " << server_dir_;
    started_ = true;
    env_.Set("QUINTARO_TEST_DB_FILE", (server_dir_ / "conn.env").string());
    RepoTest::SetUp();
  }
  void TearDown() override {
    if (pool_) pool_->Close();
    RepoTest::TearDown();
    if (started_) runTestDB("stop", server_dir_);
  }

  testsupport::TempDir tmp_{"quintaro-restart"};
  std::filesystem::path server_dir_ = tmp_ / "db";
  testsupport::EnvGuard env_;
  bool started_ = false;
};

TEST_F(ServerRestartTest, StoreCallsAfterARestartSucceed) {
  ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", "", "r1", "ev"));
  auto before = repo_->ListRecent(ctx_, 10);
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_EQ(before->size(), 1u);
  // Several idle connections, all of which the restart kills.
  auto tx1 = pool_->Begin(ctx_);
  auto tx2 = pool_->Begin(ctx_);
  ASSERT_TRUE(tx1 && tx2);
  ASSERT_TRUE(tx1->Commit());
  ASSERT_TRUE(tx2->Commit());
  ASSERT_GE(pool_->Stats().idle, 2);

  ASSERT_TRUE(runTestDB("restart", server_dir_));

  auto after = repo_->ListRecent(ctx_, 10);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->size(), 1u);
  auto status = repo_->ODGetOrderStatus(ctx_, "TD", "", "r1");
  ASSERT_TRUE(status) << status.error().message();
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE(tx->Commit());
}

// A restart forgets every statement the connections had prepared. The import that follows runs on
// a fresh connection, prepares its statements again there, and from then on prepares nothing.
TEST_F(ServerRestartTest, AnImportAfterARestartPreparesItsStatementsAfresh) {
  auto params = ParseDSN(db().dsn());
  ASSERT_TRUE(params);
  auto opened = Pool::Open(*params, PoolLimits{.max_open = 1, .max_idle = 1});
  ASSERT_TRUE(opened) << opened.error().message();
  std::shared_ptr<Pool> pool = *opened;
  auto repo = NewIntegrationRepo(pool, "caixa1", nullptr, nullptr);
  // One connection carries every statement, so its session counter counts the import's prepares.
  auto prepares = [&] {
    auto row = pool->QueryRow(ctx_, "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    return row && *row ? (*row)->Get<std::int64_t>(1).value_or(-1) : -1;
  };
  std::vector<domain::VovAzuvivizOrderLine> lines(3);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].Nome = "Item " + std::to_string(i);
    lines[i].Valor = 10;
    lines[i].Quant = 1;
  }
  std::vector<domain::IFoodPayment> pays(1);
  pays[0].Nome = "PIX";
  pays[0].Code = "PIX";
  pays[0].Valor = 30;
  pays[0].Prepago = "S";
  domain::OpenDeliveryOrderPatch patch;
  patch.Valor = 30;
  patch.TipoPedido = "ENTREGAR";
  // Imports the order again from "X" and answers how many statements that prepared.
  auto import = [&]() -> std::int64_t {
    if (!pool->Exec(ctx_, "UPDATE ifoodmovimento SET STATUS = 'X' WHERE CODPEDIDO = 'r2'")) return -1;
    const auto before = prepares();
    auto r = repo->ODApplyReceivedOrder(ctx_, "TD", "", "r2", "{}", patch, lines, pays);
    EXPECT_TRUE(r) << r.error().message();
    return r ? prepares() - before : -1;
  };
  ASSERT_TRUE(repo->ODInsertPlaceholder(ctx_, "TD", "", "r2", "ev"));
  EXPECT_GT(import(), 0);
  EXPECT_EQ(import(), 0);

  ASSERT_TRUE(runTestDB("restart", server_dir_));

  EXPECT_GT(import(), 0);
  EXPECT_EQ(import(), 0);
  auto stored = pool->QueryRow(ctx_,
                               "SELECT (SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO = 'r2'), "
                               "(SELECT COUNT(*) FROM ifooddetmovimento WHERE PLATAFORMA = 'TD'), "
                               "(SELECT COUNT(*) FROM ifoodpagamentos WHERE PLATAFORMA = 'TD')");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->Get<std::string>(0).value_or(""), "P");
  EXPECT_EQ((*stored)->Get<std::int64_t>(1).value_or(-1), 3);
  EXPECT_EQ((*stored)->Get<std::int64_t>(2).value_or(-1), 1);
  pool->Close();
}

}  // namespace
}  // namespace quintaro::mysql
