/*
 * Checks the menu lookup and the normalisation built on it against a test database, then the path
 * that has no database. One test walks a single pool through three stages in order: lookup,
 * normalisation, and a failing query once the table is dropped, so the drop must stay last.
 */
#include "adapters/mysql/cardapio_infos.hpp"

#include <gtest/gtest.h>

#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

using Line = domain::VovAzuvivizOrderLine;

Line coded(std::optional<std::int64_t> code, std::string tipo = "P", int parent = -1) {
  Line l;
  l.CodCardapio = code;
  l.Tipo = std::move(tipo);
  l.ParentIndex = parent;
  l.Quant = 1;
  return l;
}

class CardapioTest : public testsupport::DatabaseTest {};

TEST_F(CardapioTest, ReadsLiveProductsOfTheOrder) {
  ASSERT_TRUE(db().ExecFile(testsupport::FixturePath("erp_schema.sql")));
  // Each row covers one case: lower case with NULL modes, the average mode, a deleted product, a
  // NULL type, and a code absent from the order.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO produtos (CODPERS, NOME, TIPO, PRODMODO, NAOMEDIASUPERIOR, DEL) VALUES "
      "(1, 'Pizza', 'p', NULL, NULL, 'N'), (2, 'Meia', 'P', 'm', 's', 'N'), (3, 'Velha', 'P', 'S', 'N', 'S'), "
      "(4, 'Sem tipo', NULL, 'N', 'N', 'N'), (5, 'Fora do pedido', 'P', 'S', 'N', 'N')"));
  auto pool = Pool::Open(db().dsn());
  ASSERT_TRUE(pool) << pool.error().message();
  const auto ctx = core::Context::Background();

  const std::vector<Line> lines = {coded(1), coded(2), coded(2), coded(3), coded(4), coded(0), coded(std::nullopt)};
  const CardapioInfos want = {{1, {"P", "N", false}}, {2, {"P", "M", true}}};
  EXPECT_EQ(cardapioInfos(ctx, **pool, lines), want);

  // Normalisation through the database: code 2 is an average-mode product.
  std::vector<Line> order = {coded(2), coded(9, "C", 0), coded(9, "C", 0)};
  // Code 9 has no row. The children are halved, 20 to 10 and 40 to 20, while the parent keeps 30.
  order[0].Valor = 30;
  order[1].Valor = 20;
  order[2].Valor = 40;
  normalizeTaveloLines(ctx, pool->get(), order, {});
  EXPECT_DOUBLE_EQ(order[0].Valor, 30);
  EXPECT_DOUBLE_EQ(order[1].Valor, 10);
  EXPECT_DOUBLE_EQ(order[2].Valor, 20);

  // Without the menu table the query fails: no facts, and the lines are still priced as normal.
  ASSERT_TRUE(db().Exec("DROP TABLE produtos"));
  EXPECT_TRUE(cardapioInfos(ctx, **pool, lines).empty());
}

TEST(CardapioNoDatabase, LeavesLinesUntouched) {
  std::vector<Line> lines = {coded(2), coded(std::nullopt, "C", 0)};
  // Prices are set so that a changed line would show in the comparison.
  lines[0].Valor = 10;
  lines[1].Valor = 4;
  const auto before = lines;
  normalizeTaveloLines(core::Context::Background(), nullptr, lines, {});
  EXPECT_EQ(lines, before);
}

}  // namespace
}  // namespace quintaro::mysql
