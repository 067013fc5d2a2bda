// Order lines and payments of an Anota AI order.
#include <array>

#include "core/utf8.hpp"
#include "domain/menu_codes.hpp"
#include "platform/anotaai/internal.hpp"
#include "platform/kit/item_walk.hpp"

namespace quintaro::anotaai {
namespace {

// Gives an owned copy, so results stay valid after the parser's text views are gone.
std::string Trim(std::string_view s) { return core::TrimSpace(s); }

// The line's total: the first of the item's prices that is above 0, a unit price times the
// quantity; an item priced nowhere keeps its "total" as it came.
double lineValue(double total_price, double total, double price, double new_unit_price, double quant) {
  // Totals come first because they already cover the whole quantity: totalPrice 30 with price 12
  // and quantity 2 gives 30, not 24. With both totals at 0, price 12 and quantity 2 give 24.
  if (total_price > 0) return total_price;
  if (total > 0) return total;
  if (price > 0) return price * quant;
  if (new_unit_price > 0) return new_unit_price * quant;
  // Reached with no price above 0, so a zero or negative total passes through unchanged.
  return total;
}

}  // namespace

// Each entry goes through `make`, which reads the fields and then builds one line. A failure stays
// in `f` and a vector still comes back, so the caller must look at f.err before using it.
std::vector<domain::VovAzuvivizOrderLine> flattenAAItems(RawFields& f, const std::vector<RawJSON>& items) {
  static constexpr std::array<std::string_view, 1> kChildren{"subitems"};
  std::vector<domain::VovAzuvivizOrderLine> lines;
  auto make = [&f](const RawJSON& item, int parent) -> std::optional<domain::VovAzuvivizOrderLine> {
    const std::string name = Trim(f.Text(&item, "name"));
    const double quantity = f.Num(&item, "quantity");
    const std::string external_id = f.Flex(&item, "externalId");
    const std::string observation = f.Text(&item, "observation");
    const double total_price = f.Num(&item, "totalPrice");
    const double total = f.Num(&item, "total");
    const double price = f.Num(&item, "price");
    const double new_unit_price = f.Num(&item, "new_unitPrice");
    f.Arr(&item, "subitems");  // its shape is judged before the line is made
    // One test covers all the reads above, since they record their failure in `f` instead of
    // returning it. No line is built from a half-read item.
    if (f.err) return std::nullopt;

    domain::VovAzuvivizOrderLine line;
    line.Nome = core::TruncateRunes(name.empty() ? "Item" : name, 255);
    // Must be set before Valor, which multiplies by it: quantity 0 with price 8 becomes 1 and 8,
    // not 0 and 0.
    line.Quant = quantity > 0 ? quantity : 1;
    line.Valor = lineValue(total_price, total, price, new_unit_price, line.Quant);
    line.IDItemPlataforma = core::TruncateRunes(external_id, 150);
    // Parsed from the full id, not from the copy cut to 150 on the line above.
    line.CodCardapio = domain::ParseCardapioCode(external_id);
    line.Obs = kit::sanitizeObs(observation);
    line.Tipo = std::string(parent == domain::kTopLevelLine ? domain::kLineProduct : domain::kLineComplement);
    return line;
  };
  kit::walkItems(f, items, "items", kChildren, make, lines);
  return lines;
}

// The order of the tests decides: "MONEY" with card "Visa" gives "Dinheiro", "card" with " Visa "
// gives "Visa", "card" alone gives "Cartão". Any other code without a card falls to the trimmed
// name, and blank texts end at "Pagamento", so the result is never empty.
std::string aaPaymentNome(std::string_view code, std::string_view card_selected, std::string_view name) {
  const std::string c = Trim(code);
  if (core::EqualFold(c, "money")) return "Dinheiro";
  if (std::string card = Trim(card_selected); !card.empty()) return card;
  if (core::EqualFold(c, "card")) return "Cartão";
  if (std::string n = Trim(name); !n.empty()) return n;
  return "Pagamento";
}

// Unlike aaPaymentNome, a selected card wins even over "money", and the result is empty when both
// texts are blank.
std::string aaPaymentCode(std::string_view card_selected, std::string_view code) {
  if (std::string card = Trim(card_selected); !card.empty()) return card;
  return Trim(code);
}

std::vector<domain::IFoodPayment> parseAAPayments(RawFields& f, const std::vector<RawJSON>& payments) {
  std::vector<domain::IFoodPayment> out;
  for (const RawJSON& entry : payments) {
    const RawJSON* p = f.Record(entry, "payments");
    const std::string name = f.Text(p, "name");
    const std::string code = f.Text(p, "code");
    const std::string card_selected = f.Text(p, "cardSelected");
    const double change_for = f.Num(p, "changeFor");
    const bool prepaid = f.Bool(p, "prepaid");
    // Must come before `p` is dereferenced for "value" below. A failure in one entry also drops
    // the payments already read, so the caller gets an empty list with f.err set.
    if (f.err) return {};
    domain::IFoodPayment pay;
    pay.Nome = aaPaymentNome(code, card_selected, name);
    pay.Code = aaPaymentCode(card_selected, code);
    // Unreadable (a decimal comma, "NaN", beyond a double) counts as nothing paid.
    pay.Valor = kit::flexFloat(p->Find("value"), false).value_or(0);
    pay.Prepago = prepaid ? "S" : "N";
    pay.Troco = change_for;
    pay.Bandeira = Trim(card_selected);
    out.push_back(std::move(pay));
  }
  return out;
}

}  // namespace quintaro::anotaai
