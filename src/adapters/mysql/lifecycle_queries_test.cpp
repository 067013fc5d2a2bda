/*
 * Runs the life-cycle listings and status writes through the repository against a real database
 * prepared by RepoTest. Each test inserts orders and sales with plain SQL, calls the repository,
 * then compares order ids in their expected order or reads the columns back. Most rows differ from
 * a listed one in a single condition, so a wrong id in the result points to the condition that
 * failed.
 */
#include "adapters/mysql/lifecycle_queries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/mysql/integration_repo_test_util.hpp"

namespace quintaro::mysql {
namespace {

class LifecycleTest : public RepoTest {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed query
  // gives an empty list.
  std::vector<std::string> orders(const core::Result<std::vector<domain::PendingLifecycleOrder>>& r) {
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> out;
    if (r) {
      for (const auto& o : *r) out.push_back(o.CODPEDIDO);
    }
    return out;
  }
  using V = std::vector<std::string>;
};

TEST_F(LifecycleTest, SaleQueries) {
  // 'gone' has no row here, so the join drops sale 9 from the dispatch list. 'cancel' has status
  // 'R' and is dropped too, while 'CANSOLICITADO' is not yet a cancellation and stays.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS) VALUES "
      "('disp', 'TD', 'C'), ('cancel', 'TD', 'R'), ('cansol', 'TD', 'CANSOLICITADO'), ('ready', 'TD', 'T'), "
      "('concl', 'TD', 'V'), ('conclam', 'TD', 'V'), ('mesa', 'TD', 'V'), ('arch', 'TD', 'R')"));
  // Sale 7 meets every condition for conclusion except its service type 'M'.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS, STATUSIFOOD, ABERTO, TIPOATENDIMENTO) VALUES "
      "(1, 'disp', 'T', 'I', 'S', 'E'), (2, 'cancel', 'T', 'I', 'S', 'E'), (3, 'cansol', 'F', 'I', 'S', 'E'), "
      "(4, 'ready', 'A', 'V', 'S', 'E'), (5, 'concl', 'A', 'T', 'N', 'A'), (7, 'mesa', 'A', 'T', 'N', 'M'), "
      "(8, 'arch', 'F', 'F', 'N', 'E'), (9, 'gone', 'T', 'I', 'S', 'E')"));
  // Sale 6 can be found only by the listings that read both tables. Sale 10 has the
  // ready-for-pickup status 'V' but must not be listed, since that query reads movimento alone.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO movimentoam (COD, CODPEDIDOIFOOD, STATUS, STATUSIFOOD, ABERTO, TIPOATENDIMENTO) VALUES "
      "(6, 'conclam', 'F', 'I', 'N', 'E'), (10, 'disp', 'T', 'V', 'S', 'E')"));

  // A limit of 0, or -1 below, means 100 and not an empty list.
  EXPECT_EQ(orders(repo_->ListPendingDispatch(ctx_, 0)), (V{"disp", "cansol"}));
  EXPECT_EQ(orders(repo_->ListPendingReadyForPickup(ctx_, -1)), (V{"ready"}));
  EXPECT_EQ(orders(repo_->ListPendingConclude(ctx_, 0)), (V{"concl", "conclam"}));
  EXPECT_EQ(orders(repo_->ListPendingArchive(ctx_, 0)), (V{"arch"}));
  EXPECT_EQ(orders(repo_->ListPendingDispatch(ctx_, 1)), (V{"disp"}));

  auto rows = repo_->ListPendingConclude(ctx_, 0);
  ASSERT_TRUE(rows && rows->size() == 2);
  // COD 6 sorts after COD 5, so the second row is the archived sale.
  const auto& am = (*rows)[1];
  EXPECT_EQ(am.MovCOD, 6);
  EXPECT_EQ(am.MovSTATUS, "F");
  EXPECT_EQ(am.MovSTATUSIFOOD, "I");
  EXPECT_EQ(am.MovABERTO, "N");
  EXPECT_EQ(am.TIPOATENDIMENTO, "E");
  EXPECT_EQ(am.PLATAFORMA, "TD");
  EXPECT_GT(am.IFoodMovCOD, 0);
}

TEST_F(LifecycleTest, StaleOrphanAndConcludedWithoutSale) {
  // The 9-hour rows lie between the two limits: 'table9h' and ' comanda 3' fall under 8 hours,
  // 'deliv9h' under 24. 'nodate' has no time to measure from. ' a ' and the blank SERVIDOR of
  // 'orphan' check that both columns are trimmed.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, MESA, TIPOPEDIDO, TIPOATENDIMENTO, SERVIDOR, "
      "DATAHORAPEDIDO) VALUES "
      "('table9h', 'TD', 'P', 5, NULL, 'E', 'x', NOW() - INTERVAL 9 HOUR), "
      "('deliv9h', 'TD', 'P', NULL, 'ENTREGAR', 'E', 'x', NOW() - INTERVAL 9 HOUR), "
      "('deliv25h', 'TD', 'CANSOLICITADO', NULL, 'ENTREGAR', 'E', 'x', NOW() - INTERVAL 25 HOUR), "
      "('comanda9h', 'TD', 'X', NULL, ' comanda 3', 'E', 'x', NOW() - INTERVAL 9 HOUR), "
      "('approved', 'TD', 'A', 5, NULL, 'M', 'x', NOW() - INTERVAL 30 HOUR), "
      "('nodate', 'TD', 'C', 5, NULL, 'M', 'x', NULL), "
      "('busy', 'TD', 'P', 5, NULL, 'M', 'x', NOW() - INTERVAL 9 HOUR), "
      "('orphan', 'TD', ' a ', NULL, NULL, 'E', '  ', NOW() - INTERVAL 30 HOUR), "
      "('orphan_named', 'TD', 'A', NULL, NULL, 'E', 'caixa', NOW() - INTERVAL 30 HOUR), "
      "('orphan_recent', 'TD', 'A', NULL, NULL, 'E', NULL, NOW() - INTERVAL 30 HOUR), "
      "('f_nosale', 'TD', 'F', NULL, NULL, 'E', 'x', NULL), "
      "('f_am', 'TD', 'F', NULL, NULL, 'E', 'x', NULL)"));
  // Audit entries: an error and a stuck-order notice are no activity; a real step is.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodlogs (DATAHORA, CODPEDIDO, ACAO, DIRECAO) VALUES "
      "(NOW() - INTERVAL 1 HOUR, 'table9h', 'confirm', 'ERR'), "
      "(NOW() - INTERVAL 1 HOUR, 'table9h', 'stuck_pending', 'INT'), "
      "(NOW() - INTERVAL 1 HOUR, 'busy', 'confirm', 'RES'), "
      "(NOW() - INTERVAL 1 HOUR, 'orphan', 'stuck_approved', 'INT'), "
      "(NOW() - INTERVAL 2 HOUR, 'orphan_recent', 'approve', NULL)"));
  // The archived sale alone must keep 'f_am' out of the list of orders without a sale.
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD) VALUES (1, 'f_am')"));

  // 'busy' is missing because its confirmation is 1 hour old, although it was ordered 9 hours ago.
  EXPECT_EQ(orders(repo_->ListStaleUnarchived(ctx_, 0)), (V{"table9h", "deliv25h", "comanda9h"}));
  EXPECT_EQ(orders(repo_->ListOrphanApproved(ctx_, 0)), (V{"orphan"}));
  EXPECT_EQ(orders(repo_->ListConcludedNotImported(ctx_, 0)), (V{"f_nosale"}));
  auto stale = repo_->ListStaleUnarchived(ctx_, 1);
  ASSERT_TRUE(stale && stale->size() == 1);
  // Order queries read no sale, so the sale fields hold 0 and empty text.
  EXPECT_EQ(stale->front().MovCOD, 0);
  EXPECT_EQ(stale->front().MovSTATUS, "");
}

TEST_F(LifecycleTest, SaleStatusWritesFallBackToTheArchive) {
  ASSERT_TRUE(db().Exec("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUSIFOOD) VALUES (1, 'a', 'I'), (2, 'a', 'I')"));
  ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD, STATUSIFOOD) VALUES (3, 'b', 'I')"));
  // COD 3 is not in movimento, so the first update changes nothing and the second one reaches the
  // archive.
  ASSERT_TRUE(repo_->SetMovimentoStatusIFood(ctx_, 3, "T"));
  EXPECT_EQ(scalar("SELECT STATUSIFOOD FROM movimentoam WHERE COD = 3"), "T");
  auto changed = repo_->SetMovimentoStatusIFoodByCODPedido(ctx_, "a", "V");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(STATUSIFOOD) FROM movimento"), "V,V");
  // Both sales already hold 'V' and the archive has no order 'a', so neither update changes a row
  // and the result is false.
  changed = repo_->SetMovimentoStatusIFoodByCODPedido(ctx_, "a", "V");
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
}

}  // namespace
}  // namespace quintaro::mysql
