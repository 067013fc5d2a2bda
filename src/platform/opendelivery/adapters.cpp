// Payload adapters: the known deviations of some platforms' documents rewritten into the shape the
// common parse reads, and the 99Food corrections of the parsed header. None fails: a document that
// does not read, or a key of an unexpected kind, leaves the document as it was.
//
// Keeta and Delivery In Box keep every number exactly as sent (RawJSON); Amo Delivery, MisterCheff
// and Quero Delivery read numbers as doubles, so a rewritten document writes them in their shortest
// form. A rewrite is compact, keys in byte order, '<', '>' and '&' escaped.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/opendelivery/internal.hpp"

namespace quintaro::opendelivery {
namespace {

using core::RawJSON;

std::string Trim(std::string_view s) { return core::TrimSpace(s); }

// Halves go away from zero. For example 7.126 with two decimals becomes 712.6, then 713, then
// 7.13.
double roundTo(double v, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

// ---- floating numbers ------------------------------------------------------------------------------

// Every number as a double, as a floating reader holds it. Iterative: documents nest deep.
void numbersAsDoubles(Json& root) {
  // The stack holds pointers into the tree. They stay valid because only scalars are replaced, in
  // place, and no container grows during the walk.
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    // Unsigned integers count here as well. An integer beyond 2^53 can lose its low digits, which
    // is why the adapters that need exact numbers read through RawJSON instead.
    if (v->is_number_integer()) {
      *v = v->get<double>();
    } else if (v->is_structured()) {
      for (auto& child : *v) pending.push_back(&child);
    }
  }
}

// Empty when the text does not parse or its root is not an object; callers then hand back the
// received text.
std::optional<Json> readFloating(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root || !root->is_object()) return std::nullopt;
  numbersAsDoubles(*root);
  return std::move(*root);
}

// A null parent is accepted, so lookups can be nested: a missing step gives null all the way out
// and callers test once.
Json* member(Json* parent, std::string_view key) {
  if (parent == nullptr || !parent->is_object()) return nullptr;
  auto it = parent->find(key);
  return it == parent->end() ? nullptr : &*it;
}

Json* objectMember(Json* parent, std::string_view key) {
  Json* m = member(parent, key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

Json* arrayMember(Json* parent, std::string_view key) {
  Json* m = member(parent, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

// Strict about the kind: a number sent as text is empty here, whereas mcQty reads it.
std::optional<double> numberMember(Json* parent, std::string_view key) {
  Json* m = member(parent, key);
  if (m == nullptr || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

// `key`.value as a number.
std::optional<double> moneyMember(Json* parent, std::string_view key) {
  return numberMember(objectMember(parent, key), "value");
}

// An existing object keeps its other members and only its value changes; a missing or non-object
// member is replaced by a new object. The parent must itself be an object, since the insert by key
// throws on other kinds.
void setMoney(Json& parent, std::string_view key, double v) {
  Json* m = member(&parent, key);
  if (m == nullptr || !m->is_object()) {
    parent[std::string(key)] = Json::object();
    m = &parent[std::string(key)];
  }
  (*m)["value"] = v;
}

// A number, or a text read as one; anything else 0.
double mcQty(Json* parent, std::string_view key) {
  Json* m = member(parent, key);
  if (m == nullptr) return 0;
  if (m->is_number()) return m->get<double>();
  if (m->is_string()) {
    std::string t = Trim(m->get_ref<const std::string&>());
    // from_chars does not take a leading plus, so one is removed.
    if (t.starts_with('+')) t.erase(0, 1);
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text has to be a number: "+2" gives 2, while "2,5" and "2 un" give 0 instead of a
    // partial reading.
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) return v;
  }
  return 0;
}

// The margin absorbs rounding in sent quantities: 2.004 counts as whole, 1.5 does not.
bool isWholeQty(double x) { return std::fabs(x - std::round(x)) < 0.01; }

// The last dash-separated part of a state: "São Paulo - SP" gives "SP".
std::string ufFromState(std::string_view s) {
  std::string t = Trim(s);
  // A dash at the very end is no separator, so "SP -" comes back whole rather than as an empty
  // text.
  if (const auto dash = t.rfind('-'); dash != std::string::npos && dash + 1 < t.size()) t = Trim(t.substr(dash + 1));
  return t;
}

// A number in plain decimals, shortest form, never with an exponent.
std::string plainNumber(double v) {
  const std::string shortest = fmt::format("{}", v);
  const auto e = shortest.find('e');
  if (e == std::string::npos) return shortest;
  std::string mantissa = shortest.substr(0, e);
  // The exponent moves the decimal point over the bare digits. 1e+20 has digits "1" and point 1 +
  // 20 = 21, so twenty zeros follow; 1.5e-07 has digits "15" and point 1 - 7 = -6, giving
  // 0.00000015.
  const int exponent = std::stoi(shortest.substr(e + 1));
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.erase(0, 1);
  const auto dot = mantissa.find('.');
  int point = dot == std::string::npos ? static_cast<int>(mantissa.size()) : static_cast<int>(dot);
  if (dot != std::string::npos) mantissa.erase(dot, 1);
  point += exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + mantissa;
  } else if (point >= static_cast<int>(mantissa.size())) {
    out = mantissa + std::string(static_cast<std::size_t>(point) - mantissa.size(), '0');
  } else {
    out = mantissa.substr(0, static_cast<std::size_t>(point)) + "." + mantissa.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

// The result tells whether the member was replaced. A text, a missing key or another kind is left
// alone and does not count as a change.
bool numToString(Json* parent, std::string_view key) {
  Json* m = member(parent, key);
  if (m == nullptr || !m->is_number()) return false;
  *m = plainNumber(m->get<double>());
  return true;
}

// A "BR-" subdivision code loses its country prefix.
bool stripBRState(std::string& state) {
  // Exact case only: "BR-SP" becomes "SP", while "SP" and "br-SP" stay as they are.
  if (state.size() < 3 || !state.starts_with("BR-")) return false;
  state.erase(0, 3);
  return true;
}

std::string writeFloating(const Json& root) { return core::WriteJSON(root); }

// ---- exact numbers ------------------------------------------------------------------------------------

// The member a decoded map would keep: the last one of that key.
RawJSON* rawMember(RawJSON* parent, std::string_view key) {
  if (parent == nullptr || !parent->IsObject()) return nullptr;
  RawJSON* found = nullptr;
  for (auto& m : parent->members()) {
    // No early exit: RawJSON can hold the same key twice, and a later one has to win over an
    // earlier one.
    if (m.key == key) found = &m.value;
  }
  return found;
}

RawJSON* rawObject(RawJSON* parent, std::string_view key) {
  RawJSON* m = rawMember(parent, key);
  return m != nullptr && m->IsObject() ? m : nullptr;
}

RawJSON* rawArray(RawJSON* parent, std::string_view key) {
  RawJSON* m = rawMember(parent, key);
  return m != nullptr && m->IsArray() ? m : nullptr;
}

// Empty means "not a text", which callers can tell apart from a text of no characters.
std::optional<std::string> rawText(RawJSON* v) {
  if (v == nullptr || v->kind() != RawJSON::Kind::kString) return std::nullopt;
  return v->StringValue();
}

// The double serves for calculation and comparison only; the number's text in the document is
// untouched. A value out of a double's range, such as 1e999, counts as no number.
std::optional<double> keetaNumber(RawJSON* v) {
  if (v == nullptr || v->kind() != RawJSON::Kind::kNumber) return std::nullopt;
  double d = 0;
  const std::string& t = v->text();
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return d;
}

std::optional<double> keetaMoney(RawJSON* v) {
  if (v == nullptr || !v->IsObject()) return std::nullopt;
  return keetaNumber(rawMember(v, "value"));
}

// Two signs of a masked value: the prefix "ENC_" after trimming, in exact case, or the word
// "privacidade" anywhere in any case. A missing or non-text member is not masked.
bool keetaMasked(RawJSON* v) {
  const auto t = rawText(v);
  if (!t) return false;
  return Trim(*t).starts_with("ENC_") || core::ToLower(*t).find("privacidade") != std::string::npos;
}

// The key stays with an empty text instead of being removed, so the document keeps its shape.
bool blankKeetaMasked(RawJSON* v) {
  if (!keetaMasked(v)) return false;
  *v = RawJSON::String("");
  return true;
}

// Drops each "~_" pair and then trims, so "sem sal~_ " becomes "sem sal". A text without the pair
// returns early and keeps even its outer spaces.
bool stripKeetaMarkers(RawJSON* v) {
  const auto t = rawText(v);
  if (!t || t->find("~_") == std::string::npos) return false;
  std::string out;
  for (std::size_t i = 0; i < t->size();) {
    if (t->compare(i, 2, "~_") == 0) {
      i += 2;
    } else {
      out.push_back((*t)[i++]);
    }
  }
  *v = RawJSON::String(Trim(out));
  return true;
}

// An option's total is its unit value times its own quantity.
bool keetaOptionPerUnitTotal(RawJSON& option) {
  const auto unit = keetaMoney(rawMember(&option, "unitPrice"));
  const auto qty = keetaNumber(rawMember(&option, "quantity"));
  RawJSON* total = rawObject(&option, "totalPrice");
  // The total must already be an object, since none is created here; a quantity of zero or less
  // gives no usable product.
  if (!unit || !qty || !(*qty > 0) || total == nullptr) return false;
  // Four decimals remove binary noise: 0.1 times 3 would otherwise be written as
  // 0.30000000000000004 rather than 0.3.
  const double want = roundTo(*unit * *qty, 4);
  // A total that is already right reports no change, which lets an otherwise untouched document go
  // back exactly as received. With unit 2.5 and quantity 3, a stated 2.5 becomes 7.5 and a stated
  // 7.5 is left.
  if (const auto have = keetaNumber(rawMember(total, "value")); have && *have == want) return false;
  const std::string text = core::FormatJSONNumber(want);
  if (text == "null") return false;
  total->Put("value", RawJSON::Number(text));
  return true;
}

std::optional<RawJSON> readExact(std::string_view doc) {
  auto root = RawJSON::Parse(doc);
  if (!root || !root->IsObject()) return std::nullopt;
  return std::move(*root);
}

}  // namespace

std::string adaptAmoDeliveryPayload(std::string_view doc) {
  auto root = readFloating(doc);
  if (!root) return std::string(doc);
  // Each step adds to this flag, and only a true one leads to a rewrite; otherwise the received
  // bytes are returned, with their number spelling and key order.
  bool changed = numToString(&*root, "displayId");
  if (Json* address = objectMember(objectMember(&*root, "delivery"), "deliveryAddress")) {
    // The call stands left of the "or" on purpose: on the right it would be skipped once an
    // earlier step had changed something.
    changed = numToString(address, "number") || changed;
    if (Json* state = member(address, "state"); state != nullptr && state->is_string()) {
      std::string s = state->get<std::string>();
      if (stripBRState(s)) {
        *state = s;
        changed = true;
      }
    }
  }
  return changed ? writeFloating(*root) : std::string(doc);
}

std::string adaptDeliveryInBoxPayload(std::string_view doc) {
  auto root = readExact(doc);
  if (!root) return std::string(doc);
  RawJSON* address = rawObject(rawObject(&*root, "delivery"), "deliveryAddress");
  // Both corrections are inside the address, so without one there is nothing left to do.
  if (address == nullptr) return std::string(doc);
  bool changed = false;
  if (RawJSON* number = rawMember(address, "number"); number != nullptr && number->kind() == RawJSON::Kind::kNumber) {
    *number = RawJSON::String(number->text());
    changed = true;
  }
  if (RawJSON* state = rawMember(address, "state")) {
    if (auto s = rawText(state); s && stripBRState(*s)) {
      *state = RawJSON::String(*s);
      changed = true;
    }
  }
  return changed ? root->CanonicalCompact() : std::string(doc);
}

// Works through the customer, the address, the free texts, the option totals and the payment
// methods in turn. The parts do not depend on each other, and a missing or odd one is skipped
// without stopping the rest.
std::string adaptKeetaPayload(std::string_view doc) {
  auto root = readExact(doc);
  if (!root) return std::string(doc);
  bool changed = false;
  if (RawJSON* customer = rawObject(&*root, "customer")) {
    if (RawJSON* name = rawMember(customer, "name")) {
      if (auto t = rawText(name)) {
        std::string trimmed = Trim(*t);
        // Only trailing stars go, with the spaces before them: "Ana S ***" becomes "Ana S". Stars
        // inside a name stay, and a name made of stars alone becomes empty.
        if (trimmed.ends_with('*')) {
          while (trimmed.ends_with('*')) trimmed.pop_back();
          *name = RawJSON::String(Trim(trimmed));
          changed = true;
        }
      }
    }
    changed = blankKeetaMasked(rawMember(rawObject(customer, "phone"), "number")) || changed;
  }
  if (RawJSON* address = rawObject(rawObject(&*root, "delivery"), "deliveryAddress")) {
    // Address keys outside this list are not checked for masks and keep their text.
    for (std::string_view key : {"street", "number", "district", "complement", "reference", "formattedAddress",
                                 "postalCode"}) {
      changed = blankKeetaMasked(rawMember(address, key)) || changed;
    }
  }
  changed = stripKeetaMarkers(rawMember(&*root, "extraInfo")) || changed;
  if (RawJSON* items = rawArray(&*root, "items")) {
    for (RawJSON& item : items->items()) {
      if (!item.IsObject()) continue;
      changed = stripKeetaMarkers(rawMember(&item, "specialInstructions")) || changed;
      if (RawJSON* options = rawArray(&item, "options")) {
        for (RawJSON& option : options->items()) {
          if (!option.IsObject()) continue;
          changed = stripKeetaMarkers(rawMember(&option, "specialInstructions")) || changed;
          changed = keetaOptionPerUnitTotal(option) || changed;
        }
      }
    }
  }
  if (RawJSON* methods = rawArray(rawObject(&*root, "payments"), "methods")) {
    for (RawJSON& m : methods->items()) {
      if (!m.IsObject()) continue;
      const auto method = rawText(rawMember(&m, "method"));
      if (!method || !core::EqualFold(Trim(*method), "OTHER")) continue;
      const auto info = rawText(rawMember(&m, "methodInfo"));
      // Information the platform did send is kept; only a missing, non-text or blank one is filled
      // in.
      if (info && !Trim(*info).empty()) continue;
      m.Put("methodInfo", RawJSON::String("OTHER|Keeta"));
      changed = true;
    }
  }
  return changed ? root->CanonicalCompact() : std::string(doc);
}

// Repairs three things: address keys under other names, item totals that leave out their options,
// and a single payment stated above the order amount. Unlike the other adapters it keeps no change
// flag, so a document that reads is always written anew.
std::string adaptMisterChefPayload(std::string_view doc) {
  auto root = readFloating(doc);
  if (!root) return std::string(doc);
  Json* r = &*root;

  if (Json* address = objectMember(objectMember(r, "delivery"), "deliveryAddress")) {
    auto nonEmptyText = [&](std::string_view key) {
      Json* m = member(address, key);
      return m != nullptr && m->is_string() && !m->get_ref<const std::string&>().empty();
    };
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAliases{
        {{"street", "streetName"}, {"number", "streetNumber"}, {"district", "neighborhood"}}};
    for (const auto& [key, alt] : kAliases) {
      // The usual key wins when it holds text; the alias fills in only for a missing, empty or
      // non-text one.
      if (!nonEmptyText(key) && nonEmptyText(alt)) {
        // Copied, so the alias stays in the document beside the usual key.
        Json value = *member(address, alt);
        (*address)[std::string(key)] = std::move(value);
      }
    }
    if (Json* state = member(address, "state"); state != nullptr && state->is_string()) {
      // A blank state gives an empty part and is then left as sent.
      if (std::string uf = ufFromState(state->get_ref<const std::string&>()); !uf.empty()) *state = uf;
    }
  }

  if (Json* items = arrayMember(r, "items")) {
    bool add_up = false;
    const double items_price = moneyMember(objectMember(r, "total"), "itemsPrice").value_or(0);
    if (items_price > 0) {
      double sum = 0;
      for (Json& item : *items) sum += moneyMember(&item, "totalPrice").value_or(0);
      // One-sided: totals that reach the items price within a cent, or exceed it, are taken as
      // complete. Without a positive items price the flag stays false and each item is checked by
      // itself.
      add_up = sum >= items_price - 0.01;
    }
    if (!add_up) {
      for (Json& item : *items) {
        Json* options = arrayMember(&item, "options");
        if (!item.is_object() || options == nullptr || options->empty()) continue;
        double q = mcQty(&item, "quantity");
        // A missing, unreadable or non-positive quantity counts as one, so the unit price still
        // enters the sum.
        if (q <= 0) q = 1;
        const double u = moneyMember(&item, "unitPrice").value_or(0);
        double s = 0;
        for (Json& option : *options) {
          // An option with a fractional quantity, such as 0.5, adds nothing to the item's sum.
          if (option.is_object() && isWholeQty(mcQty(&option, "quantity"))) {
            s += moneyMember(&option, "totalPrice").value_or(0);
          }
        }
        const double c = moneyMember(&item, "totalPrice").value_or(0);
        // The total is only ever raised. With quantity 2, unit 20 and options adding 5, the
        // expected total is 45: a stated 40 becomes 45, while a stated 50 stays.
        if (s + q * u - c > 0.01) setMoney(item, "totalPrice", s + q * u);
      }
    }
  }

  Json* methods = arrayMember(objectMember(r, "payments"), "methods");
  // With several methods the amounts are left as sent; the correction applies only when one method
  // carries the whole payment.
  if (methods != nullptr && methods->size() == 1 && (*methods)[0].is_object()) {
    Json& method = (*methods)[0];
    const double amount = moneyMember(objectMember(r, "total"), "orderAmount").value_or(0);
    const double value = mcQty(&method, "value");
    if (amount > 0 && value > amount + 0.01) {
      // The amount handed over moves to changeFor, unless a positive one was sent. For an order of
      // 50 with a value of 100, changeFor becomes 100 and the value 50.
      if (mcQty(&method, "changeFor") <= 0) method["changeFor"] = value;
      method["value"] = amount;
    }
  }
  return writeFloating(*root);
}

// First brings options stated for the whole item quantity down to one item, then, for one item
// with one option, derives the option quantity from the items price. The sum of item totals is
// tracked alongside, so a gap that remains can be logged.
std::string adaptQueroDeliveryPayload(std::string_view doc) {
  auto root = readFloating(doc);
  if (!root) return std::string(doc);
  Json* r = &*root;
  Json* items = arrayMember(r, "items");
  if (items == nullptr || items->empty()) return std::string(doc);

  bool changed = false;
  double rebuilt = 0;
  for (Json& item : *items) {
    if (!item.is_object()) continue;
    double q = mcQty(&item, "quantity");
    if (q <= 0) q = 1;
    if (Json* options = arrayMember(&item, "options")) {
      for (Json& option : *options) {
        if (!option.is_object()) continue;
        const auto unit = moneyMember(&option, "unitPrice");
        if (!unit) continue;
        const double total = moneyMember(&option, "totalPrice").value_or(0);
        // Both the quantity and the total must match the item's quantity. For an item of 2, an
        // option with quantity 2, unit 3 and total 6 becomes quantity 1 and total 3.
        if (std::fabs(mcQty(&option, "quantity") - q) < 0.01 && std::fabs(total - q * *unit) < 0.01) {
          // Stated for the whole item quantity: one choice per item.
          const Json before = option;
          option["quantity"] = 1.0;
          setMoney(option, "totalPrice", *unit);
          // For an item quantity of one the rewrite can put back equal values, so the comparison
          // decides whether anything changed.
          changed = changed || option != before;
        }
      }
    }
    rebuilt += moneyMember(&item, "totalPrice").value_or(0);
  }

  const double items_price = moneyMember(objectMember(r, "total"), "itemsPrice").value_or(0);
  // With one item and one option the option quantity is the only unknown, so the items price can
  // determine it.
  if (items->size() == 1 && (*items)[0].is_object() && items_price > 0) {
    Json& item = (*items)[0];
    Json* options = arrayMember(&item, "options");
    if (options != nullptr && options->size() == 1 && (*options)[0].is_object()) {
      Json& option = (*options)[0];
      double q = mcQty(&item, "quantity");
      if (q <= 0) q = 1;
      const auto d = moneyMember(&item, "unitPrice");
      const auto f = moneyMember(&option, "unitPrice");
      if (d && f && *f > 0) {
        // The option quantity that explains the items price.
        const double g = (items_price - q * *d) / (q * *f);
        // Accepted only when it is at least one and nearly whole. With item quantity 2, unit 10,
        // option unit 3 and items price 38, it is (38 - 20) / 6 = 3.
        if (g >= 1 && std::fabs(g - std::round(g)) < 0.02) {
          const double n = std::round(g);
          option["quantity"] = n;
          setMoney(option, "totalPrice", n * *f);
          // The option total covers one item, so the item total multiplies it by the item
          // quantity: 2 * (10 + 3 * 3) gives the 38 again.
          setMoney(item, "totalPrice", q * (*d + n * *f));
          // Takes the place of the stated total, so the check below does not warn about a gap just
          // closed.
          rebuilt = q * (*d + n * *f);
          changed = true;
        }
      }
    }
  }
  // Only a shortfall of more than a cent is logged, and the order goes on regardless; item totals
  // above the items price pass silently.
  if (items_price > 0 && items_price - rebuilt > 0.01) {
    logging::WithComponent("opendelivery")
        .Warn("QD: payload sem a quantidade escolhida das options; cupom pode divergir do cobrado",
              {{"items_price", items_price}, {"reconstruido", rebuilt}});
  }
  return changed ? writeFloating(*root) : std::string(doc);
}

// Corrects the parsed header in place and leaves the document alone. The locator comes from the
// note already in the patch, the discount from the received document.
void adapt99FoodPatch(std::string_view received, domain::OpenDeliveryOrderPatch& patch) {
  // "localizador: <digits>", the word at a word boundary, any case.
  const std::string& obs = patch.Observacao;
  static constexpr std::string_view kWord = "localizador";
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  for (std::size_t i = 0; i + kWord.size() <= obs.size(); ++i) {
    // Only the left side needs a boundary check; on the right, the colon required after optional
    // spaces ends the word.
    if (i > 0 && word_char(obs[i - 1])) continue;
    if (!core::EqualFold(std::string_view(obs).substr(i, kWord.size()), kWord)) continue;
    std::size_t j = i + kWord.size();
    while (j < obs.size() && space(obs[j])) ++j;
    if (j >= obs.size() || obs[j] != ':') continue;
    ++j;
    while (j < obs.size() && space(obs[j])) ++j;
    const std::size_t start = j;
    while (j < obs.size() && obs[j] >= '0' && obs[j] <= '9') ++j;
    // A word and colon without digits do not end the search, so a later complete one can still
    // match. "Localizador : 0123" gives "0123", kept as text with its leading zero.
    if (j == start) continue;
    patch.Localizador = obs.substr(start, j - start);
    break;
  }

  auto root = core::ParseJSON(received);
  const Json* r = root && root->is_object() ? &*root : nullptr;
  if (r != nullptr) {
    Fields f;
    const Json::array_t& discounts = f.Entries(r, "discounts");
    double sum = 0;
    for (const Json& entry : discounts) sum += moneyValue(f, f.Record(entry, "discounts"), "amount").value_or(0);
    // An empty list, or an error noted during the walk, keeps the discount the common parse found.
    if (!f.err && !discounts.empty()) patch.Desconto = sum;

    // A second reader with its own error state, so trouble in the discounts does not block the
    // coupon step.
    Fields g;
    double coupon = 0;
    for (const Json& entry : g.Entries(g.Obj(r, "payments"), "methods")) {
      const Json* m = g.Record(entry, "methods");
      const std::string method = g.Text(m, "method");
      const double value = g.Num(m, "value");
      if (core::EqualFold(method, "COUPON")) coupon += value;
    }
    // Has to follow the sum above, which would otherwise overwrite the result. A discount of 15
    // with a coupon of 5 leaves 10; a coupon of 20 leaves 0, not a negative amount.
    if (!g.err && coupon > 0) patch.Desconto = std::max(0.0, patch.Desconto - coupon);
  }
  // Applies even when the document did not read, so the parsed discount is rounded to cents as
  // well.
  patch.Desconto = roundTo(patch.Desconto, 2);
}

}  // namespace quintaro::opendelivery
