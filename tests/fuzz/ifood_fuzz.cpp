// The iFood readers (order parser, off-platform check, event poll decoder) on arbitrary bytes: failing is fine, crashing or a sanitizer report is not,
// and whatever parses keeps the shape the order store relies on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ifood/events.hpp"
#include "platform/ifood/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto order = quintaro::ifood::ParseIFoodOrder(in)) {
    const auto& lines = order->Lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Parents come before their children; every line has a positive quantity.
      const int parent = lines[i].ParentIndex;
      if (parent < -1 || parent >= static_cast<int>(i) || !(lines[i].Quant > 0)) __builtin_trap();
    }
  }
  (void)quintaro::ifood::IsIFoodOffPlatform(in);
  (void)quintaro::ifood::DecodePollEvents(in);
  return 0;
}
