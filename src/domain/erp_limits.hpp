#pragma once
// What the ERP's numeric columns can hold. Money columns are DECIMAL(10,2) and quantities
// DECIMAL(10,4): the store clamps a value to them, which only rounds a value that fits. A value
// beyond them would be stored as a different order (a clamped quantity re-prices every line
// computed from it), so an order carrying one is refused whole, like a document that does not
// parse, before anything of it is stored.
#include <vector>

#include "core/error.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::domain {

inline constexpr double kERPMoneyMax = 99999999.99;  // DECIMAL(10,2)
inline constexpr double kERPQuantMax = 999999.9999;  // DECIMAL(10,4)

// True when `v` is a number whose rounding to the column's scale is within its range.
bool FitsERPMoney(double v);
bool FitsERPQuant(double v);

// The header's amounts, each line's value and quantity, each payment's value and change, and the
// payments' sums (the header's paid and change columns). The first value that does not fit gives
// "valor fora do intervalo aceito pelo ERP: <what> = <value>".
core::Result<void> CheckERPLimits(const OpenDeliveryOrderPatch& header, const std::vector<VovAzuvivizOrderLine>& lines,
                                  const std::vector<IFoodPayment>& payments);
inline core::Result<void> CheckERPLimits(const ParsedOrder& o) { return CheckERPLimits(o.Header, o.Lines, o.Payments); }

}  // namespace quintaro::domain
