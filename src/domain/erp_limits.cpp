/*
 * Walks an order's amounts from the header through the lines and payments to the payment sums, and
 * refuses the order at the first one that rounding cannot bring into its column's range. The two
 * range predicates decide, and outOfRange words the refusal. Because the walk stops there, the
 * order of the checks settles which misfit the message names.
 */
#include "domain/erp_limits.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace quintaro::domain {
namespace {

// Half a unit of the column's last decimal place: what rounding still brings within the range.
constexpr double kMoneyHalfUnit = 0.005;
constexpr double kQuantHalfUnit = 0.00005;

core::Result<void> outOfRange(const std::string& what, double v) {
  return core::Fail("valor fora do intervalo aceito pelo ERP: {} = {}", what, v);
}

}  // namespace

// The sign is dropped and the bound is strict: -99999999.994 still rounds to -99999999.99, while
// 100000000 is past the limit of about 99999999.995.
bool FitsERPMoney(double v) { return std::isfinite(v) && std::fabs(v) < kERPMoneyMax + kMoneyHalfUnit; }
bool FitsERPQuant(double v) { return std::isfinite(v) && std::fabs(v) < kERPQuantMax + kQuantHalfUnit; }

core::Result<void> CheckERPLimits(const OpenDeliveryOrderPatch& h, const std::vector<VovAzuvivizOrderLine>& lines,
                                  const std::vector<IFoodPayment>& payments) {
  const std::pair<const char*, double> header[] = {{"total do pedido", h.Valor},
                                                   {"produtos", h.Produtos},
                                                   {"serviço", h.Servico},
                                                   {"desconto", h.Desconto},
                                                   {"taxas", h.Taxas}};
  for (const auto& [what, v] : header) {
    if (!FitsERPMoney(v)) return outOfRange(what, v);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    // Places are counted from 1, so lines[0] is "item 1". A line with both numbers out of range is
    // reported by its quantity.
    if (!FitsERPQuant(l.Quant)) return outOfRange(fmt::format("quantidade do item {} ({})", i + 1, l.Nome), l.Quant);
    if (!FitsERPMoney(l.Valor)) return outOfRange(fmt::format("valor do item {} ({})", i + 1, l.Nome), l.Valor);
  }
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const auto& p = payments[i];
    if (!FitsERPMoney(p.Valor)) return outOfRange(fmt::format("valor do pagamento {} ({})", i + 1, p.Nome), p.Valor);
    if (!FitsERPMoney(p.Troco)) return outOfRange(fmt::format("troco do pagamento {} ({})", i + 1, p.Nome), p.Troco);
  }
  // Amounts that fit alone can still overflow together: two payments of 60000000 sum to 120000000.
  if (const double paid = TotalPaid(payments); !FitsERPMoney(paid)) return outOfRange("total pago", paid);
  if (const double change = TotalChange(payments); !FitsERPMoney(change)) return outOfRange("troco total", change);
  return {};
}

}  // namespace quintaro::domain
