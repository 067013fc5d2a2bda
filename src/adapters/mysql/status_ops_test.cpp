/*
 * Runs the store's per-platform members against a real test database and checks both their results
 * and the stored rows. The cases cover account matching, NULL columns, the changed-row result of
 * writes, contact backfill and the time windows of the order lists.
 */
#include "adapters/mysql/status_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/mysql/integration_repo_test_util.hpp"

namespace quintaro::mysql {
namespace {

class StatusOpsTest : public RepoTest {};

TEST_F(StatusOpsTest, AccountMatchingAndReads) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, IDCONTA, STATUS) VALUES "
      "('aa1', 'AA', NULL, 'P'), ('aa2', 'AA', '', 'P'), ('aa3', 'AA', 'default', 'P'), "
      "('if1', 'IF', 'loja9', NULL), ('dd1', 'DD', NULL, 'P'), ('dm1', 'DM', NULL, 'P')"));
  // The three rows store the account as NULL, '' and 'default', and the blank argument has to
  // match them all.
  for (const char* id : {"aa1", "aa2", "aa3"}) {
    auto c = repo_->AAMarkCancelled(ctx_, "  ", id);
    ASSERT_TRUE(c);
    EXPECT_TRUE(*c) << id;
  }
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(CONCAT(STATUS, STATUSIFOOD)) FROM ifoodmovimento WHERE PLATAFORMA = 'AA'"),
            "RCANCELLED,RCANCELLED,RCANCELLED");
  // The row aa3 exists, but under the default account, so a lookup for loja2 must not find it.
  auto other = repo_->AAGetOrderStatus(ctx_, "loja2", "aa3");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Found());

  auto st = repo_->IFoodGetOrderStatus(ctx_, "if1");
  ASSERT_TRUE(st);
  // The stored STATUS is NULL and reads as empty; the positive COD is what shows that the row was
  // found.
  EXPECT_EQ(st->Status, "");
  EXPECT_GT(st->COD, 0);

  // Both rows hold a NULL IDCONTA: the DD lookup reports it as empty, while the DM one answers
  // "default".
  EXPECT_EQ(repo_->DDGetOrderConta(ctx_, "dd1").value(), std::optional<std::string>(""));
  EXPECT_EQ(repo_->DMGetOrderConta(ctx_, "dm1").value(), std::optional<std::string>("default"));
  EXPECT_EQ(repo_->DDGetOrderConta(ctx_, "none").value(), std::nullopt);
  EXPECT_EQ(repo_->ODGetOrderConta(ctx_, "IF", "if1").value(), std::optional<std::string>("loja9"));
}

TEST_F(StatusOpsTest, WritesReportChangedRows) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, IDCONTA, STATUS) VALUES "
      "('od1', 'TD', 'default', 'F'), ('if1', 'IF', NULL, 'R')"));
  EXPECT_TRUE(repo_->ODSetStatus(ctx_, "TD", "", "od1", "T").value());
  // The row already has status T, so this second write changes nothing and reports false.
  EXPECT_FALSE(repo_->ODSetStatus(ctx_, "TD", "", "od1", "T").value());
  EXPECT_FALSE(repo_->AASetStatus(ctx_, "", "missing", "T").value());
  EXPECT_TRUE(repo_->ODMarkCancelled(ctx_, "TD", "default", "od1").value());
  EXPECT_FALSE(repo_->ODMarkCancelled(ctx_, "TD", "default", "od1").value());
  EXPECT_FALSE(repo_->IFoodMarkCancelled(ctx_, "if0").value());
  EXPECT_TRUE(repo_->IFoodMarkConcluded(ctx_, "if1").value());
  EXPECT_TRUE(repo_->IFoodUpdateIFoodStatus(ctx_, "if1", "DISPATCHED").value());
  EXPECT_FALSE(repo_->IFoodUpdateIFoodStatus(ctx_, "if1", "DISPATCHED").value());
  // F comes from IFoodMarkConcluded, which replaced the inserted R, and DISPATCHED from the update
  // after it.
  EXPECT_EQ(scalar("SELECT CONCAT(STATUS, STATUSIFOOD) FROM ifoodmovimento WHERE PLATAFORMA = 'IF'"), "FDISPATCHED");
  EXPECT_TRUE(repo_->ODOrderRowExists(ctx_, "TD", " ", "od1").value());
  EXPECT_FALSE(repo_->ODOrderArchived(ctx_, "TD", " ", "od1").value());
}

TEST_F(StatusOpsTest, DeliveryMuchContactBackfill) {
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, DDD, FONE, NDOC) VALUES "
      "('full', 'DM', NULL, '999', '123'), ('empty', 'DM', NULL, NULL, '')"));
  // FONE and NDOC are both filled, so the row is left alone and its DDD stays NULL although 11 was
  // given.
  EXPECT_FALSE(repo_->DMBackfillContact(ctx_, "", "full", "11", "888", "456").value());
  // The empty document argument must not count as a value: NDOC stays '' while DDD and FONE are
  // filled.
  EXPECT_TRUE(repo_->DMBackfillContact(ctx_, "", "empty", "11", "888", "").value());
  EXPECT_EQ(db().Query("SELECT DDD, FONE, NDOC FROM ifoodmovimento ORDER BY COD"),
            (std::vector<testsupport::SqlRow>{{std::nullopt, "999", "123"}, {"11", "888", ""}}));
}

TEST_F(StatusOpsTest, AnotaAiOpenOrderLists) {
  // Each row tests one condition. The 9-hour-old rows fall outside the 8-hour window, the two
  // without a time and with status X or C show how the lists differ on a NULL time, and the loja2
  // row belongs to another account.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, IDCONTA, STATUS, DATAHORAPEDIDO) VALUES "
      "('x_nodate', 'AA', NULL, 'X', NULL), ('p_old', 'AA', NULL, 'P', NOW() - INTERVAL 9 HOUR), "
      "('p_new', 'AA', 'default', 'P', NOW() - INTERVAL 1 HOUR), ('c_nodate', 'AA', NULL, 'C', NULL), "
      "('c_old', 'AA', NULL, 'C', NOW() - INTERVAL 9 HOUR), ('i_new', 'AA', NULL, 'I', NOW() - INTERVAL 2 HOUR), "
      "('t_new', 'AA', NULL, 'T', NOW() - INTERVAL 1 HOUR), ('other', 'AA', 'loja2', 'P', NULL)"));
  auto pending = repo_->AAListPendingOrderIDs(ctx_, "").value();
  // The pending query has no ORDER BY, so the ids are sorted before the comparison.
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<std::string>{"p_new", "x_nodate"}));
  // t_new was inserted after i_new and is expected first, as the list runs from the highest COD
  // down; c_nodate is missing because it has no time.
  EXPECT_EQ(repo_->AAListImportedOpenOrderIDs(ctx_, "default").value(), (std::vector<std::string>{"t_new", "i_new"}));
}

}  // namespace
}  // namespace quintaro::mysql
