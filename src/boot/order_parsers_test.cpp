/*
 * Checks that the table holds exactly the expected codes and that sample documents, sent through
 * their rows, come back with the right display id, customer, lines or payments. The fee reader is
 * tried on one valid and one unreadable document.
 */
#include "boot/order_parsers.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "domain/open_delivery_codes.hpp"
#include "support/ifood_orders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace quintaro::boot {
namespace {

TEST(OrderParsers, RegisteredFamiliesParseTheirOwnDocuments) {
  const app::ParserTable table = OrderParsers();
  std::vector<std::string> codes;
  for (const auto& [code, parser] : table) codes.push_back(code);
  std::vector<std::string> want{"IF", "DM"};
  want.insert(want.end(), domain::kOpenDeliveryCodes.begin(), domain::kOpenDeliveryCodes.end());
  want.push_back("DD");
  want.push_back("AF");
  want.push_back("AA");
  // The vectors are compared element by element, so the expected codes are sorted to match the
  // table's iteration order; a missing or extra code fails.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(codes, want);
  auto order = table.at("IF")("IF", testsupport::ReadIFoodFixture("delivery_benefits"));
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(order->Header.DisplayID, "4821");

  // The Open Delivery parser is told which platform it reads for: Keeta's adapter and switches apply.
  const std::string keeta = testsupport::ReadFile(testsupport::FixturePath("opendelivery/keeta.json"));
  auto kt = table.at("KT")("KT", keeta);
  ASSERT_TRUE(kt) << kt.error().message();
  EXPECT_EQ(kt->Header.Cliente, "Maria S");
  EXPECT_EQ(kt->Payments.size(), 3u);
  // The same document read as TD gives one payment instead of three, which shows that the code
  // argument really reaches the parser.
  auto td = table.at("TD")("TD", keeta);
  ASSERT_TRUE(td) << td.error().message();
  EXPECT_EQ(td->Payments.size(), 1u);

  // This id exceeds the signed 64-bit maximum, 9223372036854775807, yet the order must still
  // parse; its display id comes from orderNumber.
  auto dd = table.at("DD")("DD", R"({"id": 12345678901234567890, "orderNumber": 7, "items": [{"name": "X"}]})");
  ASSERT_TRUE(dd) << dd.error().message();
  EXPECT_EQ(dd->Header.DisplayID, "7");
  EXPECT_EQ(dd->Lines.size(), 1u);
  auto af = table.at("AF")("AF", testsupport::ReadFile(testsupport::FixturePath("fuzz/aiqfome/order_delivery.json")));
  ASSERT_TRUE(af) << af.error().message();
  EXPECT_EQ(af->Header.DisplayID, "98765");

  auto aa = table.at("AA")("AA", R"({"info":{"_id":"6763a1f0c9e77b0012ab34cd","items":[{"name":"Pizza"}]}})");
  ASSERT_TRUE(aa) << aa.error().message();
  // Without another number in the document, the display id is the first eight characters of _id in
  // upper case.
  EXPECT_EQ(aa->Header.DisplayID, "6763A1F0");
  EXPECT_EQ(aa->Lines.size(), 1u);
}

TEST(OrderParsers, DeliveryMuchReplaysItsOwnDocuments) {
  auto order = OrderParsers().at("DM")("DM", R"({"id":"abcdef123456","products":[{"name":"Pizza","quantity":1}]})");
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(order->Header.DisplayID, "ABCDEF12");
  EXPECT_EQ(order->Lines.size(), 1u);
}

TEST(OrderParsers, OpenDeliveryFees) {
  const auto fees = OpenDeliveryFees();
  const auto rows = fees->ParseFees(R"({"otherFees":[{"type":"delivery_fee","price":{"value":5}}]})");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Nome, "Taxa de entrega");
  // Text that is not JSON yields an empty list.
  EXPECT_TRUE(fees->ParseFees("x").empty());
}

}  // namespace
}  // namespace quintaro::boot
