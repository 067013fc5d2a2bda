/*
 * Checks the record functions field by field with values just past a limit, and with fields they
 * must leave alone. The records are built by hand and changed in place, so the assertions read the
 * same objects that were passed in. No database is involved.
 */
#include "adapters/mysql/text_records.hpp"

#include <gtest/gtest.h>

namespace quintaro::mysql {
namespace {

TEST(SanitizeRecords, HeaderFields) {
  domain::OpenDeliveryOrderPatch p;
  // 21 characters against a limit of 20, so exactly the last one is lost.
  p.DisplayID = "123456789012345678901";
  p.DDD = "011";
  p.Cidade = "São Paulo";
  p.Cliente = "Ana 😀";
  p.Localizador = "ABC-00123";
  p.Observacao = std::string(70000, 'o');
  p.Referencia = "perto da praça 🏫";
  p.Valor = 1e10;
  p.Desconto = -1e10;
  p.TipoPedido = "ENTREGAR 🚚";  // not a column this step cuts
  sanitizeOrderPatch(p);
  EXPECT_EQ(p.DisplayID, "12345678901234567890");
  EXPECT_EQ(p.DDD, "01");
  EXPECT_EQ(p.Cidade, "São Paulo");
  // The emoji is four bytes but one character, so a single U+001A replaces it.
  EXPECT_EQ(p.Cliente, "Ana \x1A");
  EXPECT_EQ(p.Localizador, "00123");
  EXPECT_EQ(p.Observacao.size(), 65000u);
  // Notes are only bounded in bytes, so the emoji survives here although it did not in Cliente.
  EXPECT_EQ(p.Referencia, "perto da praça 🏫");
  EXPECT_DOUBLE_EQ(p.Valor, 99999999.99);
  EXPECT_DOUBLE_EQ(p.Desconto, -99999999.99);
  EXPECT_EQ(p.TipoPedido, "ENTREGAR 🚚");
}

TEST(SanitizeRecords, LinesAndPayments) {
  std::vector<domain::VovAzuvivizOrderLine> lines(1);
  lines[0].Nome = "Pizza 🍕";
  lines[0].Valor = 1000000000;
  lines[0].Quant = -2000000;
  lines[0].Tipo = "P";
  lines[0].IDItemPlataforma = std::string(200, 'i');
  sanitizeODLines(lines);
  EXPECT_EQ(lines[0].Nome, "Pizza \x1A");
  // Both numbers are past their range and land on the nearest bound, with the sign kept.
  EXPECT_DOUBLE_EQ(lines[0].Valor, 99999999.99);
  EXPECT_DOUBLE_EQ(lines[0].Quant, -999999.9999);
  EXPECT_EQ(lines[0].IDItemPlataforma.size(), 150u);

  std::vector<domain::IFoodPayment> pays(1);
  pays[0].Code = std::string(40, 'c');
  pays[0].Nome = "Crédito";
  pays[0].Troco = 123456789.5;
  pays[0].NSU = std::string(100, '9');  // cut by the import against the column's length
  sanitizePayments(pays);
  EXPECT_EQ(pays[0].Code.size(), 30u);
  EXPECT_EQ(pays[0].Nome, "Crédito");
  EXPECT_DOUBLE_EQ(pays[0].Troco, 99999999.99);
  EXPECT_EQ(pays[0].NSU.size(), 100u);
}

}  // namespace
}  // namespace quintaro::mysql
