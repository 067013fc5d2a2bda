// The aiqfome readers (list page, order flags, order parser) on arbitrary bytes: failing is fine,
// crashing or a sanitizer report is not, and whatever parses keeps the shape the order store relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/aiqfome/parser.hpp"

namespace {

bool isFinite(double v) { return std::isfinite(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto order = quintaro::aiqfome::ParseOrder(in);
  if (!order) {
    const std::string& msg = order.error().message();
    if (!msg.starts_with("af parse env: ") && !msg.starts_with("af parse order: ")) __builtin_trap();
  } else {
    const auto& h = order->Header;
    if (!isFinite(h.Valor) || !isFinite(h.Produtos) || !isFinite(h.Servico) || !isFinite(h.Desconto) || !isFinite(h.Taxas)) {
      __builtin_trap();
    }
    const auto& lines = order->Lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A sub-line's parent is an earlier product line; every line has a positive quantity.
      const int parent = lines[i].ParentIndex;
      if (parent < -1 || parent >= static_cast<int>(i)) __builtin_trap();
      if (parent >= 0 && lines[static_cast<std::size_t>(parent)].Tipo != "P") __builtin_trap();
      if (!(lines[i].Quant > 0) || !isFinite(lines[i].Quant) || !isFinite(lines[i].Valor)) __builtin_trap();
    }
    if (order->Payments.size() > 1) __builtin_trap();
    for (const auto& p : order->Payments) {
      if (!isFinite(p.Valor) || !isFinite(p.Troco)) __builtin_trap();
    }
  }
  (void)quintaro::aiqfome::orderFlags(in);
  if (auto page = quintaro::aiqfome::DecodeUnreadList(in); !page && !page.error().message().starts_with("af list: ")) {
    __builtin_trap();
  }
  return 0;
}
