#include "boot/order_parsers.hpp"

#include <gtest/gtest.h>

#include "support/ifood_orders.hpp"

namespace quintaro::boot {
namespace {

TEST(OrderParsers, RegisteredFamiliesParseTheirOwnDocuments) {
  const app::ParserTable table = OrderParsers();
  std::vector<std::string> codes;
  for (const auto& [code, parser] : table) codes.push_back(code);
  EXPECT_EQ(codes, std::vector<std::string>{"IF"});
  auto order = table.at("IF")("IF", testsupport::ReadIFoodFixture("delivery_benefits"));
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(order->Header.DisplayID, "4821");
}

}  // namespace
}  // namespace quintaro::boot
