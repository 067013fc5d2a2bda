#pragma once
// The import's header, lines and payments brought within the ERP columns' sizes and character set.
#include <vector>

#include "domain/parsed_order.hpp"

namespace quintaro::mysql {

// Header fields reduced to Windows-1252 and cut to their columns; notes bounded in bytes; the
// locator reduced to a positive 32-bit number; amounts clamped. Works on the import's own copy.
void sanitizeOrderPatch(domain::OpenDeliveryOrderPatch& p);

// Nome (255), IDItemPlataforma (150), Obs (bytes), Valor and Quant clamped, on every line in place.
void sanitizeODLines(std::vector<domain::VovAzuvivizOrderLine>& lines);

// Nome (80), Code (30), Bandeira (50), Valor and Troco clamped, on every payment in place.
void sanitizePayments(std::vector<domain::IFoodPayment>& payments);

}  // namespace quintaro::mysql
