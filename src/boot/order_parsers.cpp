#include "boot/order_parsers.hpp"

#include "domain/platform_code.hpp"
#include "platform/ifood/parser.hpp"

namespace quintaro::boot {

app::ParserTable OrderParsers() {
  app::ParserTable t;
  t.emplace(domain::kPlatformIFood, [](std::string_view, std::string_view raw) { return ifood::ParseIFoodOrder(raw); });
  return t;
}

}  // namespace quintaro::boot
