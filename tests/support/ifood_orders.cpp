/*
 * Reads the hand-written iFood fixtures and builds pseudo-random order documents as JSON text,
 * with the figures a test compares against. Each call to Next() advances count_, which fixes the
 * id, display id and creation time, while Below() draws the other choices from state_ through
 * Rand(). The draws share that one state, so adding, removing or moving one changes what follows
 * for the same seed. Both members change without a lock, so a generator belongs to one thread at a
 * time.
 */
#include "support/ifood_orders.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace quintaro::testsupport {

const std::vector<std::string>& IFoodFixtureNames() {
  static const std::vector<std::string> kNames{"delivery_benefits", "takeout_totem", "indoor_table",
                                               "scheduled_window",  "weight_item",   "no_customer"};
  return kNames;
}

std::string ReadIFoodFixture(std::string_view name) {
  return ReadFile(FixturePath(fmt::format("ifood/{}.json", name)));
}

// The added constant keeps seed 0 from giving a zero state, which the shifts and xors in Rand()
// could never leave.
IFoodOrderGenerator::IFoodOrderGenerator(IFoodOrderShape shape)
    : shape_(shape), state_(shape.seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}

// xorshift64*: enough spread for test data, and the same on every machine.
std::uint64_t IFoodOrderGenerator::Rand() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545F4914F6CDD1DULL;
}

// Gives 0 to n - 1. For n of 1 or less it returns 0 without drawing, so state_ stays put; this
// also guards the modulo against zero and negative limits.
int IFoodOrderGenerator::Below(int n) { return n <= 1 ? 0 : static_cast<int>(Rand() % static_cast<std::uint64_t>(n)); }

GeneratedIFoodOrder IFoodOrderGenerator::Next() {
  using nlohmann::ordered_json;
  static const std::array<const char*, 8> kProducts{"X-Burguer",      "Pizza Calabresa", "Açaí 500ml",    "Marmitex",
                                                    "Suco de laranja", "Temaki salmão",   "Coxinha",       "Pastel de queijo"};
  static const std::array<const char*, 5> kOptions{"Bacon", "Queijo extra", "Sem cebola", "Molho da casa", "Gelo"};
  static const std::array<const char*, 4> kTypes{"DELIVERY", "TAKEOUT", "INDOOR", "DINE_IN"};
  static const std::array<const char*, 5> kMethods{"CREDIT", "DEBIT", "PIX", "CASH", "MEAL_VOUCHER"};

  const std::uint64_t n = ++count_;
  GeneratedIFoodOrder out;
  // No random draw enters the id, so orders of one generator cannot collide by chance: seed 7
  // starts with 00000007-0000-4000-8000-000000000001. The fixed 4 and 8 sit where a UUID carries
  // its version and variant.
  out.id = fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", static_cast<std::uint32_t>(shape_.seed), n >> 48 & 0xFFFF,
                       n >> 36 & 0xFFF, n >> 24 & 0xFFF, n & 0xFFFFFFFFFFFFULL);
  // Wraps after four digits: order 10000 shows 0000, so out.id is the one to use as a key.
  out.display_id = fmt::format("{:04d}", n % 10000);

  ordered_json doc;
  doc["id"] = out.id;
  doc["displayId"] = out.display_id;
  const std::string type = kTypes[static_cast<std::size_t>(Below(static_cast<int>(kTypes.size())))];
  doc["orderType"] = type;
  const bool scheduled = (type == "DELIVERY" || type == "TAKEOUT") && Below(5) == 0;
  doc["orderTiming"] = scheduled ? "SCHEDULED" : "IMMEDIATE";
  doc["salesChannel"] = Below(6) == 0 ? "TOTEM" : "IFOOD";
  // Derived from n, with the day kept in 1 to 28: n = 30 gives 2026-03-03T06:30:30.000Z.
  doc["createdAt"] = fmt::format("2026-03-{:02d}T{:02d}:{:02d}:{:02d}.000Z", 1 + n % 28, n % 24, n % 60, (n * 7) % 60);
  if (scheduled) {
    doc["schedule"] = {{"deliveryDateTimeStart", "2026-03-20T19:00:00-03:00"},
                       {"deliveryDateTimeEnd", "2026-03-20T19:30:00-03:00"}};
  }
  if (type == "INDOOR") doc["indoor"] = {{"mode", "TABLE"}, {"table", std::to_string(1 + Below(40))}};
  doc["customer"] = {{"id", fmt::format("cli-{}", Rand() % 100000)},
                     {"name", fmt::format("Cliente {}", n)},
                     {"documentNumber", fmt::format("{:011d}", Rand() % 100000000000ULL)},
                     {"ordersCountOnMerchant", Below(50)},
                     {"phone", {{"number", fmt::format("(11) 9{:04d}-{:04d}", Below(10000), Below(10000))},
                                {"localizer", fmt::format("{:08d}", Below(100000000))}}}};
  if (type == "DELIVERY") {
    doc["delivery"] = {{"mode", "DEFAULT"},
                       {"deliveredBy", Below(2) == 0 ? "IFOOD" : "MERCHANT"},
                       {"pickupCode", fmt::format("{:04d}", Below(10000))},
                       {"deliveryAddress",
                        {{"streetName", fmt::format("Rua {}", 1 + Below(500))},
                         {"streetNumber", std::to_string(1 + Below(3000))},
                         {"neighborhood", "Centro"},
                         {"city", "São Paulo"},
                         {"state", "SP"},
                         {"postalCode", fmt::format("0{:04d}-{:03d}", Below(10000), Below(1000))}}}};
  }

  // Prices in whole cents, so sums stay exact in the expectations callers may compute.
  ordered_json items = ordered_json::array();
  long cents = 0;
  const int count = 1 + Below(shape_.max_items);
  for (int i = 0; i < count; ++i) {
    const int quantity = 1 + Below(3);
    const long unit = 500 + Below(6000);
    ordered_json options = ordered_json::array();
    const int opts = Below(shape_.max_options + 1);
    long options_cents = 0;
    for (int k = 0; k < opts; ++k) {
      const long price = 100 * Below(6);
      ordered_json option = {{"id", fmt::format("{}-{}-{}", out.id, i, k)},
                             {"name", kOptions[static_cast<std::size_t>(Below(static_cast<int>(kOptions.size())))]},
                             {"externalCode", std::to_string(2000 + Below(100))},
                             {"quantity", 1},
                             {"unitPrice", static_cast<double>(price) / 100},
                             {"price", static_cast<double>(price) / 100}};
      // Options, nested extras and items each count as a line: an item with two options, one of
      // them with an extra, adds 4. The extra is free, so it stays out of options_cents.
      ++out.item_count;
      if (Below(3) == 0) {
        option["options"] = ordered_json::array(
            {{{"id", fmt::format("{}-{}-{}-x", out.id, i, k)}, {"name", "Extra"}, {"quantity", 1}, {"unitPrice", 0}}});
        ++out.item_count;
      }
      options_cents += price;
      options.push_back(std::move(option));
    }
    // Options are charged per unit: 1250 plus 300 in options, times 2, gives 3100 cents, written
    // as 31.0.
    const long total = (unit + options_cents) * quantity;
    ordered_json item = {{"id", fmt::format("{}-{}", out.id, i)},
                         {"name", kProducts[static_cast<std::size_t>(Below(static_cast<int>(kProducts.size())))]},
                         {"externalCode", std::to_string(1000 + Below(500))},
                         {"unit", "UN"},
                         {"quantity", quantity},
                         {"unitPrice", static_cast<double>(unit) / 100},
                         {"totalPrice", static_cast<double>(total) / 100}};
    if (!options.empty()) item["options"] = std::move(options);
    ++out.item_count;
    cents += total;
    items.push_back(std::move(item));
  }
  doc["items"] = std::move(items);

  const long delivery_fee = type == "DELIVERY" ? 100 * Below(12) : 0;
  long benefit = 0;
  if (Below(4) == 0) {
    benefit = 100 * (1 + Below(5));
    doc["benefits"] = ordered_json::array(
        {{{"value", static_cast<double>(benefit) / 100},
          {"sponsorshipValues", ordered_json::array({{{"name", "IFOOD"}, {"value", static_cast<double>(benefit) / 100}}})}}});
  }
  // Cannot go below zero: the smallest subtotal is 500 cents and the largest benefit is 500.
  const long amount = cents + delivery_fee - benefit;
  out.order_amount = static_cast<double>(amount) / 100;
  doc["total"] = {{"subTotal", static_cast<double>(cents) / 100},
                  {"deliveryFee", static_cast<double>(delivery_fee) / 100},
                  {"orderAmount", out.order_amount}};

  const std::string method = kMethods[static_cast<std::size_t>(Below(static_cast<int>(kMethods.size())))];
  ordered_json pay = {{"value", out.order_amount}, {"method", method}, {"type", Below(2) == 0 ? "ONLINE" : "OFFLINE"}};
  if (method == "CREDIT" || method == "DEBIT") pay["card"] = {{"brand", Below(2) == 0 ? "VISA" : "MASTERCARD"}};
  // Change is asked for the next multiple of 50.00 strictly above the amount: 7350 cents gives
  // 100.0, and exactly 5000 also gives 100.0.
  if (method == "CASH") pay["cash"] = {{"changeFor", static_cast<double>((amount / 5000 + 1) * 5000) / 100}};
  // pay is copied into the array here, so its card and cash fields must be set before.
  doc["payments"] = {{"prepaid", pay["type"] == "ONLINE"}, {"methods", ordered_json::array({pay})}};
  // A benefit adds a second payment, since the parser's vouchers are included in this count.
  out.payment_count = 1 + (benefit > 0 ? 1 : 0);

  out.json = doc.dump();
  return out;
}

}  // namespace quintaro::testsupport
