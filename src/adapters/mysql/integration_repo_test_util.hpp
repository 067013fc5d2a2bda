#pragma once
// A fresh ERP database as it looks after the first start, with one order store over it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapters/mysql/integration_repo.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {

class RepoTest : public testsupport::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_schema.sql")));
    ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_variant_started.sql")));
    // The mapping's TIPO holds a kind word ("ONLINE", ...), as the ERP's own table does.
    ASSERT_TRUE(db().Exec("ALTER TABLE integracaotipospag MODIFY TIPO VARCHAR(20) NULL"));
    auto pool = Pool::Open(db().dsn());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
    repo_ = NewIntegrationRepo(pool_, " caixa1 ", [this] { return rotear_; }, [this] { return exibir_; });
  }

  std::string scalar(const std::string& sql) { return db().Scalar(sql).value_or("NULL"); }

  std::shared_ptr<Pool> pool_;
  std::shared_ptr<IntegrationRepo> repo_;
  bool rotear_ = false;
  bool exibir_ = false;
  core::Context ctx_ = core::Context::Background();
};

}  // namespace quintaro::mysql
