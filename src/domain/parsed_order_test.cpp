/*
 * Checks the change due on single payments, then the paid and change totals over a list.
 */
#include "domain/parsed_order.hpp"

#include <gtest/gtest.h>

namespace quintaro::domain {
namespace {

TEST(ChangeDue, OnlyCashAboveTheAmountCallsForChange) {
  struct Case {
    double valor;
    double troco;
    double change;
  } cases[] = {
      {50.00, 100.00, 50.00},
      {50.00, 0, 0},      // no cash handed over
      {50.00, 20.00, 0},  // below the amount
      {50.00, 50.00, 0},
  };
  for (const auto& c : cases) {
    IFoodPayment p;
    p.Valor = c.valor;
    p.Troco = c.troco;
    EXPECT_DOUBLE_EQ(ChangeDue(p), c.change) << c.valor << " / " << c.troco;
  }

  // Only the first payment yields change, 100 - 50 = 50; the second's 10 is below its 30 and the
  // third sets no Troco. Paid is 50 + 30 + 20 = 100.
  std::vector<IFoodPayment> payments(3);
  payments[0].Valor = 50; payments[0].Troco = 100;
  payments[1].Valor = 30; payments[1].Troco = 10;
  payments[2].Valor = 20;
  EXPECT_DOUBLE_EQ(TotalPaid(payments), 100);
  EXPECT_DOUBLE_EQ(TotalChange(payments), 50);
}

}  // namespace
}  // namespace quintaro::domain
