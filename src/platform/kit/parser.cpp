/*
 * Turns a family's item tree into order lines and holds the small text, prepaid and payment rules
 * used around it. flattenItems gives walkItems a callback that reads one entry through Fields,
 * decides whether it yields a line, and derives its value, type and codes. An entry's type depends
 * on its parent's finished line, so parents must be in the list before their children. Nothing is
 * returned on failure: the caller has to look at the error kept in the Fields object after the
 * walk.
 */
#include "platform/kit/parser.hpp"

#include "core/utf8.hpp"
#include "domain/menu_codes.hpp"
#include "platform/kit/item_walk.hpp"
#include "logging/logger.hpp"

namespace quintaro::kit {

// The limit counts bytes and is tested before each character, so a digit is never split: with
// limit 3, two two-byte digits give 4 bytes.
std::string digitsOnly(std::string_view s, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && out.size() < limit;) {
    const core::DecodedRune d = core::DecodeRune(s, i);
    if (d.rune != core::kReplacementChar && core::IsDigit(d.rune)) out.append(s.substr(i, static_cast<std::size_t>(d.size)));
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

std::string sanitizeObs(std::string_view s) { return core::TruncateRunes(core::TrimSpace(s), 4000); }

bool isWeightRoot(std::string_view selling_mode, std::string_view type, std::string_view unit) {
  const std::string mode = core::ToUpper(core::TrimSpace(selling_mode));
  const std::string ty = core::ToUpper(core::TrimSpace(type));
  const std::string un = core::ToUpper(core::TrimSpace(unit));
  // KG and GRAM count anywhere in the unit, but G and GR only as the whole unit; searched for
  // inside, G would also match "GARRAFA".
  return mode == "WEIGHT" || mode == "SCALE" || mode == "BY_WEIGHT" || mode == "BYWEIGHT" || ty == "WEIGHT" ||
         ty == "SCALE" || un == "KG" || un == "G" || un == "GR" || un == "GRAM" || un == "GRAMS" ||
         un.find("KG") != std::string::npos || un.find("GRAM") != std::string::npos;
}

bool isPrepaidValue(const Json* v) {
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() > 0;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // The text is not trimmed, so " 1" is not prepaid.
    return s == "1" || core::EqualFold(s, "true");
  }
  return false;
}

std::string methodName(std::string_view method, std::span<const std::pair<std::string_view, std::string_view>> names,
                       std::string_view none) {
  if (method.empty()) return std::string(none);
  const std::string up = core::ToUpper(method);
  for (const auto& [key, name] : names) {
    // Only the method is upper-cased, so a table key holding a lower-case letter can't match.
    if (up == key) return std::string(name);
  }
  return std::string(method);
}

void flattenItems(Fields& f, const Json::array_t& items, const ItemFamily& family,
                  std::vector<domain::VovAzuvivizOrderLine>& lines) {
  auto make = [&](const Json& item, int parent) -> std::optional<domain::VovAzuvivizOrderLine> {
    const std::string name = core::TrimSpace(f.Text(&item, "name"));
    const std::string external = f.Text(&item, "externalCode");
    const std::string external_trimmed = core::TrimSpace(external);
    bool has_children = false;
    // Reading stops at the first non-empty list; a wrong type in a later list surfaces when
    // walkItems reads it, after this entry's line is added.
    for (std::string_view key : family.child_keys) has_children = has_children || !f.Entries(&item, key).empty();
    const ItemReading r = family.read(f, item);
    const std::string unit = f.Text(&item, "unit");
    const std::string selling_mode = f.Text(&item, "sellingMode");
    const std::string type = f.Text(&item, "type");
    // Failed reads come back empty, so this must precede the test for an empty entry; walkItems
    // sees the error and stops instead of skipping.
    if (f.err) return std::nullopt;
    if (name.empty() && external_trimmed.empty() && !has_children) return std::nullopt;

    domain::VovAzuvivizOrderLine line;
    line.Nome = core::TruncateRunes(!name.empty() ? name : !external_trimmed.empty() ? external_trimmed : "Item", 255);
    line.Quant = r.quantity > 0 ? r.quantity : 1;
    // The total wins when positive and is not multiplied; otherwise a unit price of 10 with
    // quantity 2 gives 20, and the third price is tried only if that is still not above 0.
    line.Valor = r.total_price;
    if (line.Valor <= 0) line.Valor = r.unit_price * line.Quant;
    if (line.Valor <= 0 && r.price) line.Valor = *r.price * line.Quant;
    line.IDItemPlataforma = core::TruncateRunes(core::TrimSpace(r.id), 150);
    line.Obs = core::TruncateRunes(core::TrimSpace(r.obs), 4000);
    if (parent == domain::kTopLevelLine) {
      line.Tipo = std::string(isWeightRoot(selling_mode, type, unit) ? domain::kLineWeighed : domain::kLineProduct);
    } else {
      // The parent's line is already in the list, and the reference stays valid because the list
      // grows only after this callback returns. Below a complement everything is an option,
      // however deep.
      const std::string& up = lines[static_cast<std::size_t>(parent)].Tipo;
      line.Tipo = std::string(up == domain::kLineProduct || up == domain::kLineWeighed ? domain::kLineComplement
                                                                                        : domain::kLineOption);
    }
    line.CodCardapio = domain::ParseCardapioCode(external);
    if (family.montagem_codes && line.Tipo == domain::kLineProduct) {
      if (const domain::MontagemCode m = domain::ParseMontagemCode(external); m.Found) {
        line.CodCardapio = m.CodCardapio;
        line.CodMontagem = m.CodMontagem;
      }
    }
    return line;
  };
  walkItems(f, items, "items", family.child_keys, make, lines);
}

void voucherPayments(std::span<const std::pair<std::string_view, double>> sums, std::vector<domain::IFoodPayment>& out) {
  for (const auto& [code, value] : sums) {
    if (value <= 0) continue;
    domain::IFoodPayment p;
    p.Nome = std::string(code);
    p.Code = std::string(code);
    p.Valor = value;
    p.Prepago = "S";
    p.Tipo = "D";
    out.push_back(std::move(p));
  }
}

void logParsed(std::string_view component, const domain::ParsedOrder& order) {
  const logging::Logger log = logging::WithComponent(component);
  // Skips building the field list when debug output is off.
  if (!log.Enabled(logging::Level::Debug)) return;
  log.Debug("pedido parseado", {{"display_id", order.Header.DisplayID},
                                {"order_type", order.Header.TipoPedido},
                                {"order_total", order.Header.Valor},
                                {"item_count", order.Lines.size()},
                                {"payment_count", order.Payments.size()}});
}

}  // namespace quintaro::kit
