/*
 * Adds up what an order's payments pay and the change they call for.
 */
#include "domain/parsed_order.hpp"

namespace quintaro::domain {

double ChangeDue(const IFoodPayment& p) {
  double change = p.Troco - p.Valor;
  return change > 0 ? change : 0;
}

double TotalPaid(const std::vector<IFoodPayment>& payments) {
  double sum = 0;
  for (const auto& p : payments) sum += p.Valor;
  return sum;
}

double TotalChange(const std::vector<IFoodPayment>& payments) {
  double sum = 0;
  // Floored per payment: 100 handed over for 50 plus a PIX of 30 gives 50, not 20.
  for (const auto& p : payments) sum += ChangeDue(p);
  return sum;
}

}  // namespace quintaro::domain
