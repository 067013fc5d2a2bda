// Order lines and payments of an Open Delivery document.
#include <array>
#include <cmath>
#include <map>

#include "core/utf8.hpp"
#include "platform/opendelivery/internal.hpp"

namespace quintaro::opendelivery {
namespace {

std::string Trim(std::string_view s) { return core::TrimSpace(s); }

// Tells kit::flattenItems how to read one item and that its children are under "options". The
// object is built on first use and shared by later calls.
const kit::ItemFamily& itemFamily() {
  static const kit::ItemFamily kFamily{
      .child_keys = {"options"},
      .read =
          [](Fields& f, const Json& item) {
            kit::ItemReading r;
            r.quantity = qtyWire(f, &item, "quantity");
            r.total_price = moneyValue(f, &item, "totalPrice").value_or(0);
            r.unit_price = moneyValue(f, &item, "unitPrice").value_or(0);
            const std::string id = Trim(f.Text(&item, "id"));
            const std::string unique_id = f.Text(&item, "uniqueId");
            // "id" counts as missing when it is blank after trimming; "uniqueId" then takes its
            // place as written, untrimmed.
            r.id = !id.empty() ? id : unique_id;
            r.obs = f.Text(&item, "specialInstructions");
            return r;
          },
      .montagem_codes = true,
  };
  return kFamily;
}

}  // namespace

std::vector<domain::VovAzuvivizOrderLine> parseOrderItems(Fields& f, const Json* root) {
  std::vector<domain::VovAzuvivizOrderLine> lines;
  const Json::array_t& items = f.Entries(root, "items");
  const Json::array_t& nested = f.Entries(f.Obj(root, "order"), "items");
  // The list under "order" is used only when the top-level "items" gives no entries; the two are
  // not merged.
  kit::flattenItems(f, items.empty() ? nested : items, itemFamily(), lines);
  return lines;
}

// Adds item discounts back to the top-level lines they were taken from, provided the figures prove
// that the lines are net. With an items price of 30, top-level lines adding up to 25 and item
// discounts of 5, the gap 30 - 25 - 5 is 0 and the discounted line rises by 5. If the lines
// already add up to 30 the gap is -5 and nothing changes.
void grossUpItemDiscounts(std::vector<domain::VovAzuvivizOrderLine>& lines, const std::vector<ODDiscount>& discounts,
                          double items_price) {
  std::map<std::string, double, std::less<>> by_item;
  double total = 0;
  for (const auto& d : discounts) {
    // Discounts without a target id or a positive amount are left out of both the per-item sums
    // and the total, so the two stay consistent. The negated comparison also refuses NaN.
    if (!core::EqualFold(Trim(d.target), "ITEM") || d.targetId.empty() || !d.amount || !(*d.amount > 0)) continue;
    by_item[d.targetId] += *d.amount;
    total += *d.amount;
  }
  if (total == 0) return;
  double roots = 0;
  for (const auto& l : lines) {
    if (l.ParentIndex == domain::kTopLevelLine) roots += l.Valor;
  }
  // Only when the gap between the items price and the lines is exactly the item discounts.
  if (!(std::fabs(items_price - roots - total) <= 0.01)) return;
  for (auto& l : lines) {
    if (l.ParentIndex != domain::kTopLevelLine) continue;
    if (auto it = by_item.find(l.IDItemPlataforma); it != by_item.end()) {
      l.Valor += it->second;
      // Each sum is spent once; a second line with the same id must not receive it again.
      by_item.erase(it);
    }
  }
}

std::string mapODPaymentMethodName(std::string_view method) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNames{{
      {"PIX", "PIX"},
      {"CASH", "Dinheiro"},
      {"DEBIT", "Debito"},
      {"CREDIT", "Credito"},
      {"CREDIT_DEBIT", "Credito/Debito"},
      {"FOOD_VOUCHER", "Vale Alimentacao"},
      {"MEAL_VOUCHER", "Vale Refeicao"},
      {"DIGITAL_WALLET", "Carteira Digital"},
  }};
  return kit::methodName(method, kNames, "Outro");
}

// Reads each method into a payment, settling code and name in steps that depend on their order:
// the entry's own texts, then "methodInfo", then defaults taken from "method", and last the legacy
// form. On a failure in `f` the payments read so far are still returned, so the caller has to
// check `f.err` before using them.
std::vector<domain::IFoodPayment> parseODPayments(Fields& f, const Json* payments, bool legacy_code) {
  std::vector<domain::IFoodPayment> out;
  bool prepaid_order = false;
  if (payments != nullptr) {
    const auto it = payments->find("prepaid");
    // A prepaid mark beside "methods" applies to every payment in the list.
    prepaid_order = it != payments->end() && kit::isPrepaidValue(&*it);
  }
  for (const Json& entry : f.Entries(payments, "methods")) {
    const Json* m = f.Record(entry, "methods");
    std::string name = f.Text(m, "name");
    std::string code = f.Text(m, "code");
    const std::string method = f.Text(m, "method");
    const std::string method_info = f.Text(m, "methodInfo");
    const std::string type = f.Text(m, "type");
    const double value = f.Num(m, "value");
    const bool prepaid = f.Bool(m, "prepaid");
    const double change_for = qtyWire(f, m, "changeFor");
    const Json* cash = f.Obj(m, "cash");
    const double cash_change_for = f.Num(cash, "changeFor");
    const Json* card = f.Obj(m, "card");
    const std::string card_brand = f.Text(card, "brand");
    const std::string brand = f.Text(m, "brand");
    // All fields are read before this single check, so an entry with one bad field is not added
    // half filled.
    if (f.err) break;

    domain::IFoodPayment p;
    p.Prepago.assign(1, prepaid || prepaid_order || core::EqualFold(type, "PREPAID") ? 'S' : 'N');
    p.Bandeira = card != nullptr && !card_brand.empty() ? card_brand : brand;
    p.Troco = cash != nullptr ? cash_change_for : 0;
    // The change amount beside the method fills in only when the "cash" object gave none or zero.
    if (p.Troco == 0 && change_for > 0) p.Troco = change_for;
    if (!method_info.empty()) {
      // "17 | Card" gives the code "17", replacing any earlier one, and the name "Card" only if
      // the entry had no name. Without a bar the whole text is the code, since substr then runs to
      // the end.
      const auto bar = method_info.find('|');
      if (std::string first = Trim(method_info.substr(0, bar)); !first.empty()) code = std::move(first);
      if (name.empty() && bar != std::string::npos) {
        if (std::string second = Trim(method_info.substr(bar + 1)); !second.empty()) name = std::move(second);
      }
    }
    if (name.empty()) name = mapODPaymentMethodName(method);
    if (code.empty()) code = method;
    // Runs last because it overrides both code and name. Method "CREDIT" with type "PREPAID" and
    // brand "VISA" gives "CREDITONLVISA"; type "PENDING" would give "CREDITOFFVISA". The brand is
    // the entry's own, not the one inside "card".
    if (legacy_code && !method.empty()) {
      code = method;
      code += core::EqualFold(type, "PENDING") ? "OFF" : "ONL";
      code += brand;
      name = code;
    }
    p.Nome = std::move(name);
    p.Code = std::move(code);
    p.Valor = value;
    out.push_back(std::move(p));
  }
  return out;
}

std::string bandeiraSEFAZ(std::string_view brand) {
  static const std::map<std::string, std::string, std::less<>> kCodes{
      {"VISA", "01"},      {"MASTERCARD", "02"}, {"AMEX", "03"},        {"SOROCARD", "04"}, {"DINERS", "05"},
      {"ELO", "06"},       {"HIPERCARD", "07"},  {"CABAL", "09"},       {"BANESCARD", "11"}, {"DISCOVER", "14"},
      {"GOOD_CARD", "15"}, {"JCB", "18"},        {"SODEXO", "23"},      {"VR_BENEFITS", "26"}, {"TICKET", "27"},
  };
  const std::string b = core::ToUpper(Trim(brand));
  // A blank brand stays blank, so "99" is kept for a brand that was given but is not in the table.
  if (b.empty()) return {};
  const auto it = kCodes.find(b);
  return it != kCodes.end() ? it->second : "99";
}

// Adds card details to payments already read, pairing them with the document's methods by
// position. `payments` must therefore keep the order of the same document's "methods"; entries
// beyond the shorter list are left alone.
void applyStoreCardPayments(const Json& root, std::vector<domain::IFoodPayment>& payments) {
  if (!root.is_object()) return;
  struct Method {
    std::string method;
    bool has_transaction = false;
    std::string authorization, acquirer, nsu;
  };
  Fields f;
  std::vector<Method> methods;
  for (const Json& entry : f.Entries(f.Obj(&root, "payments"), "methods")) {
    const Json* m = f.Record(entry, "methods");
    Method read;
    read.method = f.Text(m, "method");
    const Json* t = f.Obj(m, "transaction");
    read.has_transaction = t != nullptr;
    read.authorization = f.Text(t, "authorizationCode");
    read.acquirer = f.Text(t, "acquirerDocument");
    read.nsu = f.Text(t, "nsu");
    methods.push_back(std::move(read));
  }
  // The methods are gathered first so that a reading failure leaves all payments untouched instead
  // of changing some of them.
  if (f.err) return;
  for (std::size_t i = 0; i < methods.size() && i < payments.size(); ++i) {
    domain::IFoodPayment& p = payments[i];
    const Method& m = methods[i];
    // Replaces the brand name by its code in place, so this must run once per list: "VISA" becomes
    // "01", and a second pass would turn "01" into "99".
    p.Bandeira = bandeiraSEFAZ(p.Bandeira);
    const std::string up = core::ToUpper(m.method);
    if (up == "DEBIT") p.TipoCartao = 2;
    else if (up == "CREDIT") p.TipoCartao = 1;
    // Without a "transaction" object the payment keeps its previous values; with one, even missing
    // texts overwrite them.
    if (m.has_transaction) {
      p.NSU = Trim(m.nsu);
      p.CodAutorizacao = Trim(m.authorization);
      p.CNPJRede = kit::digitsOnly(m.acquirer, 14);
    }
  }
}

}  // namespace quintaro::opendelivery
