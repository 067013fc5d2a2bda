// The tolerant shapes of Open Delivery documents: numbers sent as text, fees and discounts in
// whichever form a platform chose.
#include <charconv>
#include <cmath>

#include "core/utf8.hpp"
#include "platform/opendelivery/internal.hpp"

namespace quintaro::opendelivery {
namespace {

// The whole text as a floating-point number, an optional leading "+" allowed.
std::optional<double> readFloat(std::string_view s) {
  // std::from_chars takes a minus sign but no plus, so one plus is dropped here: "+1.5" reads as
  // 1.5. A plus before a minus stays, which makes "+-5" fail instead of reading as -5.
  if (s.starts_with('+') && !s.substr(1).starts_with('-')) s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The parse must end exactly at the end of the text. "12kg" stops after two characters and "1,5"
  // stops at the comma, so both give nullopt rather than 12 or 1.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A missing or null member counts as 0, while a member that is present but blank is an error, so
// "no quantity sent" and "unreadable quantity" stay apart. Both 2 and " 2 " give 2.0; a boolean,
// array or object is refused with its type name.
core::Result<double> readQty(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return core::Fail("json: cannot read member \"{}\" of {}", key, obj.type_name());
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    const std::string text = core::TrimSpace(it->get_ref<const std::string&>());
    if (text.empty()) return core::Fail("json: member \"{}\": \"\" is not a number", key);
    if (auto v = readFloat(text)) return *v;
    return core::Fail("json: member \"{}\": {} is not a number", key, core::QuoteJSON(text, false));
  }
  return core::Fail("json: cannot unmarshal {} into member \"{}\" of type number or text", it->type_name(), key);
}

ODOtherFee readFee(Fields& f, const Json* fee) {
  ODOtherFee out;
  out.name = f.Text(fee, "name");
  out.type = f.Text(fee, "type");
  out.price = moneyValue(f, fee, "price");
  return out;
}

ODDiscount readDiscount(Fields& f, const Json* d) {
  ODDiscount out;
  out.target = f.Text(d, "target");
  out.targetId = f.Text(d, "targetId");
  out.amount = moneyValue(f, d, "amount");
  // Each sponsor's amount goes through moneyValue, as the discount's own amount does, so an entry
  // without an amount keeps nullopt rather than 0.
  for (const Json& entry : f.Entries(d, "sponsorshipValues")) {
    const Json* sv = f.Record(entry, "sponsorshipValues");
    ODSponsorship s;
    s.name = f.Text(sv, "name");
    s.amount = moneyValue(f, sv, "amount");
    out.sponsorshipValues.push_back(std::move(s));
  }
  return out;
}

}  // namespace

double qtyWire(Fields& f, const Json* parent, std::string_view key) {
  return f.Read(parent, key, [](const Json& obj, std::string_view k) { return readQty(obj, k); });
}

std::optional<double> moneyValue(Fields& f, const Json* parent, std::string_view key) {
  const Json* money = f.Obj(parent, key);
  if (money == nullptr) return std::nullopt;
  return f.Num(money, "value");
}

// Accepts three shapes: an array of fees, one fee object, or an object whose keys name the fees.
// Only the array reads through the caller's `f`; the two object shapes are guesses, so they use
// their own Fields and a wrong guess leaves no error in `f`.
std::vector<ODOtherFee> readOtherFees(Fields& f, const Json* root) {
  if (root == nullptr || !root->is_object()) return {};
  const auto it = root->find("otherFees");
  if (it == root->end()) return {};
  const Json& v = *it;
  std::vector<ODOtherFee> fees;
  if (v.is_array()) {
    for (const Json& entry : v) fees.push_back(readFee(f, f.Record(entry, "otherFees")));
    return fees;
  }
  if (!v.is_object()) return {};
  Fields single;
  ODOtherFee one = readFee(single, &v);
  // {"type":"X","price":{"value":2}} is taken as one fee. {"X":{"price":{"value":3}}} has no name,
  // type or price at the top, so it goes on to the keyed reading and becomes a fee with name and
  // type "X" and price 3.
  if (!single.err && (!one.name.empty() || !one.type.empty() || one.price)) return {std::move(one)};
  Fields keyed;
  for (const auto& [key, entry] : v.items()) {
    ODOtherFee fee = readFee(keyed, keyed.Record(entry, "otherFees"));
    // One unreadable entry drops the whole keyed list, so a partial set of fees is not returned.
    if (keyed.err) return {};
    if (fee.name.empty()) fee.name = key;
    if (fee.type.empty()) fee.type = key;
    fees.push_back(std::move(fee));
  }
  return fees;
}

// Errors stay in a local Fields: if any discount cannot be read the result is empty, and the
// caller gets no error.
std::vector<ODDiscount> readDiscounts(const Json* root) {
  if (root == nullptr || !root->is_object()) return {};
  const auto it = root->find("discounts");
  if (it == root->end()) return {};
  Fields f;
  std::vector<ODDiscount> out;
  if (it->is_array()) {
    for (const Json& entry : *it) out.push_back(readDiscount(f, f.Record(entry, "discounts")));
  } else if (it->is_object()) {
    ODDiscount one = readDiscount(f, &*it);
    // A lone object counts as a discount only when it lists sponsors; an array entry is kept even
    // without them.
    if (!one.sponsorshipValues.empty()) out.push_back(std::move(one));
  }
  if (f.err) return {};
  return out;
}

}  // namespace quintaro::opendelivery
