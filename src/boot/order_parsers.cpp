/*
 * Builds a table from platform code to a function that turns a raw order document into an order,
 * and supplies the reader that extracts fees from Open Delivery documents. A caller picks a row by
 * code and then passes that code again with the document. Only the Open Delivery rows use this
 * argument; the others ignore it, since each calls a parser written for a single platform.
 */
#include "boot/order_parsers.hpp"

#include "domain/open_delivery_codes.hpp"
#include "domain/platform_code.hpp"
#include "platform/aiqfome/parser.hpp"
#include "platform/anotaai/parser.hpp"
#include "platform/deliverydireto/parser.hpp"
#include "platform/deliverymuch/parser.hpp"
#include "platform/ifood/parser.hpp"
#include "platform/opendelivery/parser.hpp"

namespace quintaro::boot {
namespace {

class ODFees final : public httpapi::FeeParser {
 public:
  std::vector<domain::OrderFeeRow> ParseFees(std::string_view doc) const override {
    return opendelivery::ParseFees(doc);
  }
};

}  // namespace

app::ParserTable OrderParsers() {
  app::ParserTable t;
  t.emplace(domain::kPlatformIFood, [](std::string_view, std::string_view raw) { return ifood::ParseIFoodOrder(raw); });
  t.emplace(domain::kPlatformDeliveryDireto, [](std::string_view, std::string_view raw) { return deliverydireto::ParseOrder(raw); });
  t.emplace(domain::kPlatformDeliveryMuch, [](std::string_view, std::string_view raw) { return deliverymuch::ParseOrder(raw); });
  // One parser serves all of these codes, so the row must forward the code for platform
  // differences to take effect.
  for (std::string_view code : domain::kOpenDeliveryCodes) {
    t.emplace(code, [](std::string_view platform, std::string_view raw) { return opendelivery::ParseOrder(platform, raw); });
  }
  t.emplace(domain::kPlatformAiqFome, [](std::string_view, std::string_view raw) { return aiqfome::ParseOrder(raw); });
  t.emplace(domain::kPlatformAnotaAi, [](std::string_view, std::string_view raw) { return anotaai::ParseOrder(raw); });
  return t;
}

std::shared_ptr<httpapi::FeeParser> OpenDeliveryFees() { return std::make_shared<ODFees>(); }

}  // namespace quintaro::boot
