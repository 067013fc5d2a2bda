#pragma once
// What every marketplace's order parser shares: the strict member reader, the text rules, the
// weight and prepaid tests, the item-tree walker, the sponsored voucher payments and the one debug
// line per parsed order. A family supplies its key names and fills what its own document says.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::kit {

using core::Json;

// Reads members through the strict readers and keeps the first failure, so a document is walked
// once and judged once at the end. A null parent is an absent object: its members read as absent.
class Fields {
 public:
  std::optional<core::Error> err;

  const Json* Obj(const Json* parent, std::string_view key) { return Read(parent, key, core::GetObject<Json>); }
  const Json* Arr(const Json* parent, std::string_view key) { return Read(parent, key, core::GetArray<Json>); }

  std::string Text(const Json* parent, std::string_view key) {
    return Read(parent, key, core::GetString<Json>).value_or(std::string());
  }
  double Num(const Json* parent, std::string_view key) { return Read(parent, key, core::GetDouble<Json>).value_or(0); }
  // A number member that may be absent (absent and null alike).
  std::optional<double> OptNum(const Json* parent, std::string_view key) {
    return Read(parent, key, core::GetDouble<Json>);
  }
  std::optional<std::int64_t> Int(const Json* parent, std::string_view key) {
    return Read(parent, key, core::GetInt<Json>);
  }
  bool Bool(const Json* parent, std::string_view key) { return Read(parent, key, core::GetBool<Json>).value_or(false); }

  // One entry of an array of records: an object, or null read as an empty one.
  const Json* Record(const Json& v, std::string_view array) {
    static const Json kEmpty = Json::object();
    if (v.is_object()) return &v;
    if (v.is_null()) return &kEmpty;
    Fail(core::Error(fmt::format("json: cannot unmarshal {} into an entry of \"{}\" of type object", v.type_name(), array)));
    return nullptr;
  }

  // The entries of an array member (none when absent).
  const Json::array_t& Entries(const Json* parent, std::string_view key) {
    static const Json::array_t kNone;
    const Json* a = Arr(parent, key);
    return a ? a->get_ref<const Json::array_t&>() : kNone;
  }

  void Fail(core::Error e) {
    if (!err) err = std::move(e);
  }

  // Any reader of the shape read(object, key) -> Result<T>; T{} once a failure is kept.
  template <class Reader>
  auto Read(const Json* parent, std::string_view key, Reader read) -> std::decay_t<decltype(*read(*parent, key))> {
    using T = std::decay_t<decltype(*read(*parent, key))>;
    if (parent == nullptr || err) return T{};
    auto r = read(*parent, key);
    if (!r) {
      Fail(r.error());
      return T{};
    }
    return *r;
  }
};

// The same strict reading over a document that keeps every number's text as written, for
// families whose members come as a number or a text at the platform's whim (the flex readers
// below). Error texts are those of the readers above.
class RawFields {
 public:
  using Node = core::RawJSON;
  std::optional<core::Error> err;

  const Node* Obj(const Node* parent, std::string_view key);
  const Node* Arr(const Node* parent, std::string_view key);
  std::string Text(const Node* parent, std::string_view key);
  double Num(const Node* parent, std::string_view key) { return OptNum(parent, key).value_or(0); }
  std::optional<double> OptNum(const Node* parent, std::string_view key);
  std::optional<std::int64_t> Int(const Node* parent, std::string_view key);
  bool Bool(const Node* parent, std::string_view key);
  // A member read by flexString / flexFloat.
  std::string Flex(const Node* parent, std::string_view key);
  double FlexNum(const Node* parent, std::string_view key, bool decimal_comma = true);

  // One entry of an array of records: an object, or null read as an empty one.
  const Node* Record(const Node& v, std::string_view array);
  // The entries of an array member (none when absent).
  const std::vector<Node>& Entries(const Node* parent, std::string_view key);

  void Fail(core::Error e) {
    if (!err) err = std::move(e);
  }

 private:
  // The member, or nullptr when absent, null, the parent is null or a failure is kept.
  const Node* member(const Node* parent, std::string_view key);
};

// The JSON type of a value as the readers' errors name it ("object", "number", ...).
const char* rawKindName(const core::RawJSON& v);

// A member that comes as a text or as anything else: a JSON string gives its text; absent, null
// or blank gives ""; any other value gives its JSON text as written with '"' trimmed from both
// ends, so the number 12.50 gives "12.50".
std::string flexString(const core::RawJSON* v);

// A money amount that comes as a number or a text: absent, null or blank is 0; otherwise the
// value's text as written, '"' trimmed from both ends, with "," read as the decimal point when
// `decimal_comma`, as a finite decimal number (no "NaN", "Inf", hex or out-of-range forms).
// Failure: "valor monetário ilegível %q".
core::Result<double> flexFloat(const core::RawJSON* v, bool decimal_comma = true);

// Decimal digits of any script, kept as written; stops once the kept text holds `limit` bytes or more.
std::string digitsOnly(std::string_view s, std::size_t limit);

// How a family reads a phone text into area code and number.
struct PhoneRule {
  // Trunk prefixes ("0" before the area code, "0800") carry no area code: drop leading zeros first.
  bool drop_leading_zeros = false;
  // No digits at all give no area code either (else "00" and an empty number).
  bool blank_without_digits = false;
};

// Area code and number of a phone text: its digits (up to 20 bytes); fewer than 10 give area
// code "00" and all of them; 12 or more beginning with the country code "55" skip it; otherwise
// the first two are the area code.
std::pair<std::string, std::string> splitPhone(std::string_view s, PhoneRule rule = {});

// The date-time forms marketplaces write. Every form takes a fraction of a second after the seconds.
enum class TimeLayout {
  kRFC3339,            // 2006-01-02T15:04:05Z or ...T15:04:05-03:00, in its own offset
  kRFC3339FourDigits,  // the offset as a sign and four digits: ...T15:04:05-0300
  kZonelessT,          // 2006-01-02T15:04:05, in the family's zone for zone-less times
  kZonelessBlank,      // 2006-01-02 15:04:05, likewise
};

// Where a family places a wall-clock time that names no zone.
enum class ZonelessAs { kLocal, kUTC };

// The trimmed text read by the first layout that reads it, in the order given; nothing for an
// empty text or one no layout reads.
std::optional<domain::TimePoint> parseTime(std::string_view s, std::span<const TimeLayout> layouts,
                                           ZonelessAs zoneless = ZonelessAs::kLocal);

// An order note: trimmed, at most 4000 characters.
std::string sanitizeObs(std::string_view s);

// A top-level item sold by weight, from its selling mode, type or unit.
bool isWeightRoot(std::string_view selling_mode, std::string_view type, std::string_view unit);

// The order-wide prepaid mark, which comes in any JSON type: true, "1", "true" in any case, a
// number above 0. Anything else, and absent (nullptr), is not prepaid.
bool isPrepaidValue(const Json* v);

// A payment method's name from the family's table, matched on the upper-cased method; a method the
// table lacks names itself, an empty one is `none`.
std::string methodName(std::string_view method, std::span<const std::pair<std::string_view, std::string_view>> names,
                       std::string_view none);

// What a family reads of one item or option; the walker turns it into a line.
struct ItemReading {
  double quantity = 0;
  double total_price = 0;
  double unit_price = 0;
  std::optional<double> price;  // a third price tried after the unit price, where the family has one
  std::string id;               // trimmed here
  std::string obs;              // trimmed and cut here
};

struct ItemFamily {
  // Child lists of an item, in the order their lines follow the item's line.
  std::vector<std::string_view> child_keys;
  // Reads the family's own keys of one entry (the walker reads "name", "externalCode", "unit",
  // "sellingMode" and "type").
  std::function<ItemReading(Fields&, const Json& item)> read;
  // Product lines take "<menu>-M<assembly>" codes as menu and assembly codes.
  bool montagem_codes = false;
};

// Lines of the items listed under `items`, depth first: each entry's line, then the lines of its
// children. An explicit stack, not recursion: item trees nest as deep as the reader allows. An
// entry with neither name nor code nor children gives no line. Stops at the first reading failure
// (kept in `f`).
void flattenItems(Fields& f, const Json::array_t& items, const ItemFamily& family,
                  std::vector<domain::VovAzuvivizOrderLine>& lines);

// Appends one prepaid discount payment per sponsor sum above 0, in the given order, named by its code.
void voucherPayments(std::span<const std::pair<std::string_view, double>> sums, std::vector<domain::IFoodPayment>& out);

// The debug line "pedido parseado" with the order's short figures.
void logParsed(std::string_view component, const domain::ParsedOrder& order);

}  // namespace quintaro::kit
