// What a restart of the database server does to the store's pooled connections. The test runs its
// own server (scripts/test-db), so restarting it disturbs no other test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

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

}  // namespace
}  // namespace quintaro::mysql
