/*
 * Gives each test a prepared database, an open pool and short query helpers. SetUp loads the ERP
 * schema, opens the pool, runs the schema steps through it and empties the log last; TearDown
 * closes the pool before the base cleans up.
 */
#pragma once
// Test helper: a fresh ERP database with the backend's schema steps applied and an open pool.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "adapters/mysql/pool.hpp"
#include "adapters/mysql/schema.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql::testutil {

class StoreDBTest : public testsupport::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_schema.sql")));
    auto pool = Pool::Open(db().dsn());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
    EnsureIFoodColumns(ctx_, *pool_);
    EnsureAuditLogColumns(ctx_, *pool_);
    EnsureMultiStoreSchema(ctx_, *pool_);
    // Last, so that SqlLog returns only what the test itself caused.
    ASSERT_TRUE(db().Exec("DELETE FROM sqllog"));
  }
  void TearDown() override {
    // pool_ is null when the test was skipped or the pool failed to open.
    if (pool_) pool_->Close();
    DatabaseTest::TearDown();
  }

  std::optional<std::string> Scalar(const std::string& sql) { return db().Scalar(sql); }
  std::vector<testsupport::SqlRow> Query(const std::string& sql) { return db().Query(sql); }
  // Ordered by COD, so tests can index entries in sequence; a NULL text becomes "".
  std::vector<std::string> SqlLog() {
    std::vector<std::string> out;
    for (auto& r : db().Query("SELECT SQLTEXT FROM sqllog ORDER BY COD")) out.push_back(r.at(0).value_or(""));
    return out;
  }

  core::Context ctx_ = core::Context::Background();
  std::shared_ptr<Pool> pool_;
};

}  // namespace quintaro::mysql::testutil
