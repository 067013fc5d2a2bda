/*
 * Applies one change at a time to an order that fits, then checks that CheckERPLimits accepts it
 * or names the right place and value. The cases cover values just inside the range, values beyond
 * it in either sign, non-finite numbers and a sum that overflows.
 */
#include "domain/erp_limits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace quintaro::domain {
namespace {

// Each amount here fits, so a refusal can only come from a case's tweak. The names "Pizza",
// "Borda" and "Dinheiro" reappear in the expected messages, so renaming one breaks those cases.
ParsedOrder sample() {
  ParsedOrder o;
  o.Header.Valor = 50;
  o.Header.Produtos = 45;
  o.Lines = {VovAzuvivizOrderLine{.Nome = "Pizza", .Valor = 40, .Quant = 1, .Tipo = "P"},
             VovAzuvivizOrderLine{.Nome = "Borda", .Valor = 5, .Quant = 2, .Tipo = "C", .ParentIndex = 0}};
  o.Payments = {IFoodPayment{.Nome = "Dinheiro", .Valor = 50, .Troco = 100}};
  return o;
}

TEST(ERPLimits, ValuesThatRoundIntoTheColumnsPassOthersNameTheirPlace) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(ParsedOrder&)> tweak;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"ordinary order", [](ParsedOrder&) {}, nullptr},
      {"money at the top", [](ParsedOrder& o) { o.Header.Valor = 99999999.99; }, nullptr},
      {"money that rounds to the top", [](ParsedOrder& o) { o.Header.Valor = -99999999.994; }, nullptr},
      {"quantity that rounds to the top", [](ParsedOrder& o) { o.Lines[1].Quant = 999999.99994; }, nullptr},
      {"money a cent above", [](ParsedOrder& o) { o.Header.Desconto = 100000000; },
       "valor fora do intervalo aceito pelo ERP: desconto = 100000000"},
      {"huge quantity", [](ParsedOrder& o) { o.Lines[0].Quant = 1e300; },
       "valor fora do intervalo aceito pelo ERP: quantidade do item 1 (Pizza) = 1e+300"},
      {"negative huge line value", [](ParsedOrder& o) { o.Lines[1].Valor = -1e300; },
       "valor fora do intervalo aceito pelo ERP: valor do item 2 (Borda) = -1e+300"},
      {"infinite quantity", [inf](ParsedOrder& o) { o.Lines[1].Quant = inf; },
       "valor fora do intervalo aceito pelo ERP: quantidade do item 2 (Borda) = inf"},
      {"not a number", [](ParsedOrder& o) { o.Header.Taxas = std::nan(""); },
       "valor fora do intervalo aceito pelo ERP: taxas = nan"},
      {"change", [](ParsedOrder& o) { o.Payments[0].Troco = 2e8; },
       "valor fora do intervalo aceito pelo ERP: troco do pagamento 1 (Dinheiro) = 200000000"},
      {"payments that fit alone but not summed", [](ParsedOrder& o) {
         // Each 6e7 passes its own check, and only the sum, 1.2e8, is refused. Troco stays 0, so
         // no change is due.
         o.Payments = {IFoodPayment{.Nome = "PIX", .Valor = 6e7}, IFoodPayment{.Nome = "PIX", .Valor = 6e7}};
       }, "valor fora do intervalo aceito pelo ERP: total pago = 120000000"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one tweak cannot leak into the next.
    ParsedOrder o = sample();
    c.tweak(o);
    auto r = CheckERPLimits(o);
    if (!c.error) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
      continue;
    }
    // ASSERT ends the test here, because the next line reads an error that an accepted order does
    // not have.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace quintaro::domain
