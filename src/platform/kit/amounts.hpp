#pragma once
// Whether every amount of a parsed order can be stored: amounts that each read can still overflow
// a double once multiplied or added (a huge quantity times a price), and the ERP's columns take
// no infinity.
#include <cmath>

#include "domain/parsed_order.hpp"

namespace quintaro::kit {

inline bool finiteAmounts(const domain::ParsedOrder& o) {
  const auto& h = o.Header;
  for (double v : {h.Valor, h.Produtos, h.Servico, h.Desconto, h.Taxas}) {
    if (!std::isfinite(v)) return false;
  }
  for (const auto& l : o.Lines) {
    if (!std::isfinite(l.Valor) || !std::isfinite(l.Quant)) return false;
  }
  for (const auto& p : o.Payments) {
    if (!std::isfinite(p.Valor) || !std::isfinite(p.Troco)) return false;
  }
  return true;
}

}  // namespace quintaro::kit
