#pragma once
// iFood order documents for tests, benchmarks and soak runs: the hand-written fixtures in
// tests/fixtures/ifood/ and a generator of many distinct, valid orders.
//
//   std::string doc = ReadIFoodFixture("delivery_benefits");
//   IFoodOrderGenerator gen({.seed = 7});
//   for (int i = 0; i < 1000; ++i) { auto o = gen.Next(); ... o.id ... o.json ... }
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quintaro::testsupport {

// The fixture names (without ".json"): delivery_benefits, takeout_totem, indoor_table,
// scheduled_window, weight_item, no_customer.
const std::vector<std::string>& IFoodFixtureNames();
// The bytes of tests/fixtures/ifood/<name>.json; throws std::runtime_error when missing.
std::string ReadIFoodFixture(std::string_view name);

struct IFoodOrderShape {
  std::uint64_t seed = 1;
  int max_items = 6;    // top-level items per order: 1..max_items
  int max_options = 3;  // options per item: 0..max_options, each with up to one nested option
};

struct GeneratedIFoodOrder {
  std::string id;        // the document's "id"
  std::string display_id;
  std::string json;
  double order_amount = 0;  // "total"."orderAmount"
  int item_count = 0;       // lines the parser makes of it
  int payment_count = 0;    // payments the parser makes of it (vouchers included)
};

// Deterministic: the same shape gives the same sequence. Ids are unique within a sequence and
// across seeds. Order types, scheduling, benefits, fees and payment methods vary from one order
// to the next; every document is valid for the parser.
class IFoodOrderGenerator {
 public:
  explicit IFoodOrderGenerator(IFoodOrderShape shape = {});
  GeneratedIFoodOrder Next();

 private:
  std::uint64_t Rand();
  int Below(int n);

  IFoodOrderShape shape_;
  std::uint64_t state_;
  std::uint64_t count_ = 0;
};

}  // namespace quintaro::testsupport
