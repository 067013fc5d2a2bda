// The order lines and the payment of a Delivery Direto order (declared in internal.hpp).
#include "core/utf8.hpp"
#include "domain/menu_codes.hpp"
#include "platform/deliverydireto/internal.hpp"

namespace quintaro::deliverydireto {

namespace {

using domain::VovAzuvivizOrderLine;

constexpr std::size_t kNameRunes = 255;

// A quantity of 0 or below counts as one.
double quantity(double amount) { return amount > 0 ? amount : 1; }

// The parent decides the type: kTopLevelLine makes a product, any other value a complement.
// `parent` is a position in the same vector the line is added to, so lines may only be appended;
// inserting or sorting would break the links.
VovAzuvivizOrderLine line(std::string name, double valor, double quant, std::string_view id,
                          std::string_view custom_code, std::string obs, int parent) {
  VovAzuvivizOrderLine l;
  l.Nome = core::TruncateRunes(name, kNameRunes);
  l.Valor = valor;
  l.Quant = quant;
  l.IDItemPlataforma = std::string(id);
  l.CodCardapio = domain::ParseCardapioCode(custom_code);
  l.Obs = std::move(obs);
  l.Tipo = std::string(parent == domain::kTopLevelLine ? domain::kLineProduct : domain::kLineComplement);
  l.ParentIndex = parent;
  return l;
}

// Meant for right after a push_back; an empty vector gives -1.
int lastIndex(const std::vector<VovAzuvivizOrderLine>& lines) { return static_cast<int>(lines.size()) - 1; }

}  // namespace

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = s.find_first_not_of(kBlank);
  // An all-blank text has to leave here, since substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

void appendDDItem(const ddItem& item, std::vector<VovAzuvivizOrderLine>& lines) {
  std::string name = core::TrimSpace(item.name);
  if (name.empty()) name = "Item";
  const double q = quantity(item.amount);
  double valor = item.totalPrice.Reais();
  // Without a total, the line is rebuilt from unit amounts: price 2000, propertiesPrice 500 and
  // quantity 2 give 50.00. The cents become doubles before the sum, so large values cannot
  // overflow the integer.
  if (valor == 0) valor = (static_cast<double>(item.price.value) + static_cast<double>(item.propertiesPrice.value)) / 100 * q;
  lines.push_back(line(std::move(name), valor, q, item.id, item.customCode, kit::sanitizeObs(item.comments),
                       domain::kTopLevelLine));
  // The index is taken before any option is added, so it is the item's own.
  appendDDOptions(item.properties, lastIndex(lines), lines);
}

void appendDDComposite(const ddCompositeItem& combo, std::vector<VovAzuvivizOrderLine>& lines) {
  std::string name = core::TrimSpace(combo.name);
  if (name.empty()) name = "Combo";
  const double q = quantity(combo.amount);
  // Here the total counts per unit and is multiplied, unlike an item's totalPrice: 3000 with
  // quantity 2 gives 60.00.
  lines.push_back(line(std::move(name), combo.total.Reais() * q, q, combo.id, combo.customCode,
                       kit::sanitizeObs(combo.comments), domain::kTopLevelLine));
  // Kept before the loop, because the sub-items move the last index; the options further down must
  // still hang on the combo.
  const int self = lastIndex(lines);
  for (const ddCompoSub& sub : combo.items) {
    std::string name_sub = core::TrimSpace(sub.name);
    // A nameless sub-item is left out, while a nameless item or combo gets a default name.
    if (name_sub.empty()) continue;
    const double qs = quantity(sub.amount);
    lines.push_back(line(std::move(name_sub), sub.price.Reais() * qs, qs, sub.id, sub.customCode, "", self));
  }
  appendDDOptions(combo.properties, self, lines);
}

// The property grouping is flattened: options of all properties become direct children of
// `parent`, in document order.
void appendDDOptions(const std::vector<ddProperty>& properties, int parent, std::vector<VovAzuvivizOrderLine>& lines) {
  for (const ddProperty& p : properties) {
    for (const ddOption& o : p.options) {
      std::string name = core::TrimSpace(o.name);
      if (name.empty()) continue;
      const double q = quantity(o.amount);
      // A unitPrice of 150 with quantity 3 gives 4.50; with no unitPrice, a price of 400 stays
      // 4.00 and the line still says quantity 3.
      double valor = o.unitPrice.Reais() * q;
      if (valor == 0) valor = o.price.Reais();  // a flat price for the option, whatever the quantity
      lines.push_back(line(std::move(name), valor, q, o.id, o.customCode, "", parent));
    }
  }
}

void appendDDLoyalty(const ddLoyalty& reward, std::vector<VovAzuvivizOrderLine>& lines) {
  const std::string benefit = core::TrimSpace(reward.benefitValue);
  if (benefit.empty()) return;
  // The reward is worth 0, so it shows on the order without changing the sum of its lines.
  lines.push_back(line("Fidelidade: " + benefit, 0, 1, "", reward.customCode, "", domain::kTopLevelLine));
}

domain::IFoodPayment buildDDPayment(const ddOrder& o) {
  double value = 0;
  double change = 0;
  if (o.total) {
    const ddTotal& t = *o.total;
    value = t.total.Reais();
    if (value == 0) {
      // Unlike the header's Valor, this fallback takes the discount off: 2000 + 500 + 0 - 300
      // gives 22.00.
      value = (static_cast<double>(t.subtotal.value) + static_cast<double>(t.deliveryFee.value) +
               static_cast<double>(t.serviceFee.value) - static_cast<double>(t.discount.value)) /
              100;
    }
    change = t.requiredChange.Reais();
  }
  std::string name, brand;
  if (o.paymentMethod) {
    name = core::TrimSpace(o.paymentMethod->name);
    if (name.empty()) {
      name = core::TrimSpace(o.paymentMethod->cardBrand);
      // The brand is filled only when it also stands in for a blank name; a named method leaves
      // Bandeira empty.
      brand = name;
    }
  }
  if (name.empty()) name = o.isOnlinePayment ? "PAGAMENTO ONLINE" : "Pagamento";

  domain::IFoodPayment p;
  p.Nome = core::TruncateRunes(name, 100);
  p.Code = core::TruncateRunes(core::ToUpper(name), 50);
  p.Valor = value;
  p.Prepago = o.isOnlinePayment ? "S" : "N";
  // Change makes sense only for money handed over at the door, so an online payment reports 0 even
  // if the document asks for some.
  p.Troco = o.isOnlinePayment ? 0 : change;
  p.Bandeira = core::TruncateRunes(brand, 50);
  return p;
}

}  // namespace quintaro::deliverydireto
