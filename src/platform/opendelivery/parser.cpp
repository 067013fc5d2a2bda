/*
 * Turns an order document into a ParsedOrder: ParseOrder picks the platform's flags, lets a
 * platform adapter rewrite the document, parses the result and then applies the corrections that
 * need more than the standard fields. Parsing has two stages. All typed reads go through one
 * Fields object that collects an error, and only when it is clean are header, lines and payments
 * worked out. The later steps depend on one another, since totals, notes and discounts each build
 * on values set before them. The remaining functions answer narrower questions about fees and
 * indoor places from the same kind of document.
 */
#include "platform/opendelivery/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "domain/platform_code.hpp"
#include "platform/opendelivery/hooks.hpp"
#include "platform/opendelivery/internal.hpp"
#include "platform/opendelivery/spec.hpp"

namespace quintaro::opendelivery {
namespace {

using kit::sanitizeObs;

std::string Trim(std::string_view s) { return core::TrimSpace(s); }

// Keys are upper case, so callers must upper-case a type before looking it up.
const std::map<std::string, std::string, std::less<>>& feeTypeLabels() {
  static const std::map<std::string, std::string, std::less<>> kLabels{
      {"DELIVERY_FEE", "Taxa de entrega"},
      {"SERVICE_FEE", "Taxa de serviço"},
      {"MIN_ORDER_FEE", "Taxa mínima"},
      {"TIP", "Gorjeta"},
  };
  return kLabels;
}

// Place, pick-up code and minimum fee go before the platform's note, each followed by " - ".
void prefixNote(std::string& note, std::string_view prefix) {
  // Each call puts its text in front of the earlier ones, so the last prefix added is read first.
  // With a minimum fee, a pick-up code and a table, the note starts as "MESA 5 - CODIGO DE COLETA
  // 12 - TAXA MINIMA 3,50 - " and ends with the platform's own text.
  if (note.empty()) {
    note = std::string(prefix);
  } else {
    note = sanitizeObs(std::string(prefix) + " - " + note);
  }
}

struct Address {
  std::string street, number, district, city, state, reference, complement, postalCode;
};

// Also called with a null object when there is no address. Wrong types are left in f.err for the
// caller, so the result must not be used before that is checked.
Address readAddress(Fields& f, const Json* a) {
  Address out;
  out.street = f.Text(a, "street");
  out.number = f.Text(a, "number");
  out.district = f.Text(a, "district");
  out.city = f.Text(a, "city");
  out.state = f.Text(a, "state");
  out.reference = f.Text(a, "reference");
  out.complement = f.Text(a, "complement");
  out.postalCode = f.Text(a, "postalCode");
  return out;
}

// Sponsor sums over every discount.
struct Sponsorship {
  double chain = 0;
  double merchant = 0;
  double marketplace = 0;
};

// Any sponsor other than CHAIN or MERCHANT, including a blank name, is counted as marketplace, so
// no amount given is lost from the sums.
Sponsorship sponsorSums(const std::vector<ODDiscount>& discounts) {
  Sponsorship s;
  for (const auto& d : discounts) {
    for (const auto& sv : d.sponsorshipValues) {
      if (!sv.amount) continue;
      const std::string name = core::ToUpper(Trim(sv.name));
      if (name == "CHAIN") s.chain += *sv.amount;
      else if (name == "MERCHANT") s.merchant += *sv.amount;
      else s.marketplace += *sv.amount;
    }
  }
  return s;
}

// Reads the JSON directly and not through Fields, so an absent or non-text value means false and
// does not fail the order.
bool deliveredByMarketplace(const Json* delivery) {
  if (delivery == nullptr) return false;
  const auto it = delivery->find("deliveredBy");
  return it != delivery->end() && it->is_string() &&
         core::EqualFold(Trim(it->get_ref<const std::string&>()), "MARKETPLACE");
}

// Works in a fixed order: read everything, stop on an error, then derive the header, and last
// adjust lines and payments with the finished totals.
core::Result<domain::ParsedOrder> parseDocument(const Json& root, const ParseFlags& flags) {
  if (!root.is_object()) return core::Fail("json: cannot unmarshal {} into an order of type object", root.type_name());
  Fields f;
  domain::ParsedOrder o;
  domain::OpenDeliveryOrderPatch& h = o.Header;

  // The whole shape is read before anything is decided, so a wrong type anywhere fails the order.
  const std::string id = f.Text(&root, "id");
  const std::string display_id = f.Text(&root, "displayId");
  const std::string created_at = f.Text(&root, "createdAt");
  const std::string type = f.Text(&root, "type");
  const std::string sales_channel = f.Text(&root, "salesChannel");
  const std::string order_timing = f.Text(&root, "orderTiming");
  const std::string extra_info = f.Text(&root, "extraInfo");
  const std::string comanda = f.Text(&root, "comanda");
  const std::string mesa = f.Text(&root, "mesa");
  const std::string last_event = f.Text(&root, "lastEvent");
  const Json* customer = f.Obj(&root, "customer");
  const std::string customer_name = f.Text(customer, "name");
  const std::string customer_id = f.Text(customer, "id");
  const std::string document_number = f.Text(customer, "documentNumber");
  const Json* phone = f.Obj(customer, "phone");
  const std::string phone_number = f.Text(phone, "number");
  const Json* delivery = f.Obj(&root, "delivery");
  const Json* address_obj = f.Obj(delivery, "deliveryAddress");
  const Address address = readAddress(f, address_obj);
  const std::string pickup_code = f.Text(delivery, "pickupCode");
  const Json* indoor = f.Obj(&root, "indoor");
  const std::string indoor_mode = f.Text(indoor, "mode");
  const std::string indoor_place = f.Text(indoor, "place");
  const std::string indoor_tab = f.Text(indoor, "tab");
  const std::string indoor_label = f.Text(indoor, "placeLabel");
  const Json* schedule = f.Obj(&root, "schedule");
  // Listed by preference: both end times come before the start times, and the first one that
  // parses becomes the delivery time.
  const std::array<std::string, 4> schedule_times{
      f.Text(schedule, "scheduledDateTimeEnd"), f.Text(schedule, "deliveryDateTimeEnd"),
      f.Text(schedule, "scheduledDateTimeStart"), f.Text(schedule, "deliveryDateTimeStart")};
  const std::vector<ODOtherFee> fees = readOtherFees(f, &root);
  // Not given f, so nothing met while reading discounts can set f.err.
  const std::vector<ODDiscount> discounts = readDiscounts(&root);
  const Json* total = f.Obj(&root, "total");
  const std::optional<double> items_price = moneyValue(f, total, "itemsPrice");
  const std::optional<double> other_fees = moneyValue(f, total, "otherFees");
  const std::optional<double> discount = moneyValue(f, total, "discount");
  const Json* payments = f.Obj(&root, "payments");
  o.Lines = parseOrderItems(f, &root);
  o.Payments = parseODPayments(f, payments, flags.LegacyComposedPaymentCode);
  // The single check for every read above. Nothing may be derived before it, because the values
  // could belong to a document that is about to be refused.
  if (f.err) return std::unexpected(*f.err);

  h.DisplayID = display_id;
  if (customer != nullptr) {
    h.Cliente = customer_name;
    h.NDOC = document_number;
    if (phone != nullptr) {
      // A number hidden by the platform contains the word "privacy" and has no digits worth
      // splitting, so fixed zeros are stored.
      if (core::ToLower(phone_number).find("privacy") != std::string::npos) {
        h.DDD = "00";
        h.Fone = "0000000";
      } else {
        std::tie(h.DDD, h.Fone) = kit::splitPhone(phone_number, kODPhone);
      }
    }
    // First non-blank value wins: the customer's id, then the phone number, then the order id,
    // which gives a client code even to an anonymous customer. Without a customer object no code
    // is set.
    for (const std::string* candidate : {&customer_id, &phone_number, &id}) {
      if (std::string t = Trim(*candidate); !t.empty()) {
        h.CodCliPlataforma = std::move(t);
        break;
      }
    }
  }
  // Must run before the prefixNote calls, since it overwrites the whole note.
  h.Observacao = sanitizeObs(extra_info);
  if (address_obj != nullptr) {
    // Limits count characters and not bytes, so an accented letter at the cut is not split in
    // half.
    h.Endereco = core::TruncateRunes(address.street, 254);
    h.Num = core::TruncateRunes(address.number, 29);
    h.Bairro = core::TruncateRunes(address.district, 59);
    h.Cidade = address.city;
    h.UF = core::TruncateRunes(address.state, 2);
    h.CEP = core::TruncateRunes(Trim(address.postalCode), 15);
    h.Referencia = address.reference;
    h.Compl = core::TruncateRunes(address.complement, 254);
  }

  double min_fee = 0;
  for (const auto& fee : fees) {
    // Written as a negated comparison so that a NaN is skipped along with zero and negative
    // prices.
    if (!fee.price || !(*fee.price > 0)) continue;
    // Servico takes every positive fee, while Taxas takes only those that are neither delivery nor
    // minimum order. Fees of 5 for delivery, 2 for the minimum and 1 for service give Servico 8,
    // Taxas 1 and min_fee 2.
    h.Servico += *fee.price;
    if (core::EqualFold(fee.type, "MIN_ORDER_FEE")) min_fee += *fee.price;
    else if (!core::EqualFold(fee.type, "DELIVERY_FEE")) h.Taxas += *fee.price;
  }
  if (min_fee > 0) {
    std::string amount = fmt::format("{:.2f}", min_fee);
    // The note uses a decimal comma, so 3.5 is shown as 3,50.
    std::replace(amount.begin(), amount.end(), '.', ',');
    prefixNote(h.Observacao, "TAXA MINIMA " + amount);
  }
  if (flags.PickupCodeInObs && delivery != nullptr) {
    if (const std::string code = Trim(pickup_code); !code.empty()) prefixNote(h.Observacao, "CODIGO DE COLETA " + code);
  }

  const Sponsorship sponsors = sponsorSums(discounts);
  const bool sponsored =
      flags.SponsoredDiscountAsPayment && sponsors.merchant + sponsors.marketplace + sponsors.chain > 0;
  if (total != nullptr) {
    if (discount) h.Desconto = *discount;
    // Only the merchant's share remains a discount, because the other shares come back below as
    // voucher payments. With 4 from the merchant and 6 from the marketplace, the discount is 4 and
    // a voucher carries 6; keeping 10 here would count the 6 twice.
    if (sponsored) h.Desconto = sponsors.merchant;
    if (items_price) h.Produtos = *items_price;
    // The lump sum is a fallback for orders without itemised fees; adding it to them would charge
    // the same fees twice.
    if (h.Servico == 0 && other_fees) h.Servico = *other_fees;
  }
  // Has to follow the fallback above. The discount is kept apart and is not subtracted here.
  h.Valor = h.Servico + h.Produtos;

  const bool totem = core::EqualFold(Trim(sales_channel), "TOTEM");
  // Types are compared exactly, with no trimming or change of case. One that matches no branch
  // leaves the order type and the delivery flag at their defaults.
  if (type == "DELIVERY") {
    h.TipoPedido = std::string(domain::kPedidoDelivery);
    h.Entregar = "S";
    h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  } else if (type == "TAKEOUT") {
    h.TipoPedido = std::string(totem ? domain::kPedidoTakeoutKiosk : domain::kPedidoTakeout);
    h.Entregar = "N";
    h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  } else if (type == "INDOOR") {
    h.Entregar = "N";
    const IndoorPlace place = resolveIndoor(indoor != nullptr ? indoor_mode : "", indoor_place, indoor_tab,
                                            indoor_label, mesa, comanda);
    // Both values must be linkable, and an empty one counts as such. If either is unusable,
    // neither is stored and the place goes into the note as text.
    if (flags.IndoorMesaComanda && indoorLinkable(place.table) && indoorLinkable(place.tab)) {
      h.TipoPedido = std::string(domain::kPedidoLocal);
      h.Mesa = place.table;
      h.Comanda = place.tab;
      // Neither value present gives the ordinary kind, which indoorSemVinculo later looks for.
      h.TipoAtendimento = std::string(!h.Mesa.empty() && !h.Comanda.empty() ? domain::kAtendimentoTableAndTab
                                      : !h.Mesa.empty()                      ? domain::kAtendimentoTable
                                      : !h.Comanda.empty()                   ? domain::kAtendimentoTab
                                                                             : domain::kAtendimentoOrdinary);
    } else {
      h.TipoPedido = std::string(totem ? domain::kPedidoLocalKiosk : domain::kPedidoLocal);
      h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
      std::string text;
      // The label is preferred; otherwise tab 7 at table 3 reads "COMANDA 7 / MESA 3", and a table
      // alone reads "MESA 3".
      if (!place.label.empty()) {
        text = place.label;
      } else if (!place.tab.empty()) {
        text = "COMANDA " + place.tab;
        if (!place.table.empty()) text += " / MESA " + place.table;
      } else if (!place.table.empty()) {
        text = "MESA " + place.table;
      }
      if (!text.empty()) prefixNote(h.Observacao, text);
    }
  }
  h.LogisticaParceira = h.Entregar == "S" && deliveredByMarketplace(delivery);

  if (order_timing == "SCHEDULED") {
    // Indoor orders keep the table or tab kind set above, even when they are scheduled.
    if (type == "DELIVERY" || type == "TAKEOUT") h.TipoAtendimento = std::string(domain::kAtendimentoScheduled);
    if (schedule != nullptr) {
      for (const auto& t : schedule_times) {
        if (auto at = parseODTime(t)) {
          h.DataHoraEntrega = at;
          // Set only together with a readable time, so Agendado implies that DataHoraEntrega has a
          // value.
          h.Agendado = true;
          break;
        }
      }
    }
  }
  h.CreatedAt = parseODTime(created_at);
  h.LastEvent = Trim(last_event);

  // Needs the final Produtos, since the items price tells whether the lines already include the
  // item discounts.
  grossUpItemDiscounts(o.Lines, discounts, h.Produtos);
  if (sponsored) {
    // The merchant's share is left out because it is already in Desconto.
    const std::array<std::pair<std::string_view, double>, 2> vouchers{
        {{"VOUCHER_MARKETPLACE", sponsors.marketplace}, {"VOUCHER_CHAIN", sponsors.chain}}};
    kit::voucherPayments(vouchers, o.Payments);
  }
  return o;
}

}  // namespace

core::Result<domain::ParsedOrder> parseOpenDeliveryOrder(std::string_view doc, const ParseFlags& flags) {
  auto root = core::ParseJSON(doc);
  if (!root) return core::WrapFail("parse order", root.error());
  auto order = parseDocument(*root, flags);
  if (!order) return core::WrapFail("parse order", order.error());
  kit::logParsed("opendelivery", *order);
  return order;
}

// Tries two layouts in turn and gives no value when neither fits, so a bad date leaves a field
// unset and does not fail the order.
std::optional<domain::TimePoint> parseODTime(std::string_view s) {
  static constexpr kit::TimeLayout kLayouts[] = {kit::TimeLayout::kRFC3339, kit::TimeLayout::kRFC3339FourDigits};
  return kit::parseTime(s, kLayouts);
}

// Keeps the last part of a compound place: "Salao | 12" gives "12", and text without a pipe is
// kept whole. A trailing pipe gives an empty result.
std::string afterLastPipe(std::string_view s) {
  if (const auto pipe = s.rfind('|'); pipe != std::string_view::npos) s.remove_prefix(pipe + 1);
  return core::TruncateRunes(Trim(s), 40);
}

// Accepts whole numbers from 1 to 2147483647, the range of a signed 32-bit integer. "12", "+5" and
// "007" pass; "A1", "0" and "-3" do not. Empty means nothing to link and passes, but a value of
// only spaces fails.
bool indoorLinkable(std::string_view s) {
  if (s.empty()) return true;
  std::string t = Trim(s);
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (t.starts_with('+')) t.erase(0, 1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return !t.empty() && t[0] != '-' && ec == std::errc() && end == t.data() + t.size() && v >= 1 && v <= 2147483647;
}

// Explicit mesa and comanda values win, and the indoor object only fills the gaps. Mode TAB can
// fill both; PLACE fills the table alone and is the only mode that uses the label. With any other
// mode the explicit values are returned as they are.
IndoorPlace resolveIndoor(std::string_view mode, std::string_view place, std::string_view tab,
                          std::string_view place_label, std::string_view mesa, std::string_view comanda) {
  const std::string m = core::ToUpper(Trim(mode));
  IndoorPlace out{std::string(mesa), std::string(comanda), ""};
  if (m == "TAB") {
    if (mesa.empty()) out.table = afterLastPipe(place);
    if (comanda.empty()) out.tab = afterLastPipe(tab);
  } else if (m == "PLACE") {
    if (mesa.empty()) out.table = afterLastPipe(place);
    out.label = Trim(place_label);
  }
  return out;
}

// An unknown code is not an error: the flags keep their defaults and the document is parsed as it
// stands.
core::Result<domain::ParsedOrder> ParseOrder(std::string_view code, std::string_view doc) {
  const std::optional<Spec> spec = specByCode(code);
  ParseFlags flags;
  if (spec) {
    flags.LegacyComposedPaymentCode = spec->LegacyComposedPaymentCode;
    flags.IndoorMesaComanda = spec->IndoorMesaComanda;
    flags.SponsoredDiscountAsPayment = spec->SponsoredDiscountAsPayment;
    flags.PickupCodeInObs = spec->PickupCodeInObs;
  }
  const std::string adapted = adaptPayload(code, doc);
  auto order = parseOpenDeliveryOrder(adapted, flags);
  if (!order) return order;
  // Given the document as received, not the adapted one, and run only after a successful parse
  // because it changes the finished header.
  if (code == domain::kPlatform99Food) adapt99FoodPatch(doc, order->Header);
  if (spec && spec->StoreCardPayment) {
    // The card data is read from the adapted document, so its payment methods are the ones the
    // payments were built from.
    if (auto root = core::ParseJSON(adapted)) applyStoreCardPayments(*root, order->Payments);
  }
  return order;
}

std::string adaptPayload(std::string_view code, std::string_view doc) {
  if (code == domain::kPlatformKeeta) return adaptKeetaPayload(doc);
  if (code == domain::kPlatformMisterCheff) return adaptMisterChefPayload(doc);
  if (code == domain::kPlatformQueroDelivery) return adaptQueroDeliveryPayload(doc);
  if (code == domain::kPlatformAmoDelivery) return adaptAmoDeliveryPayload(doc);
  if (code == domain::kPlatformDeliveryInBox) return adaptDeliveryInBoxPayload(doc);
  return std::string(doc);
}

// Works on the document as passed, without an adapter. Any unreadable input gives an empty list,
// so callers cannot tell a failure from an order without fees.
std::vector<domain::OrderFeeRow> ParseFees(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root || !root->is_object()) return {};
  Fields f;
  const std::vector<ODOtherFee> fees = readOtherFees(f, &*root);
  if (f.err) return {};
  std::vector<domain::OrderFeeRow> rows;
  for (const auto& fee : fees) {
    // Only a missing price drops the row; unlike the header sums, zero and negative prices are
    // kept.
    if (!fee.price) continue;
    domain::OrderFeeRow row;
    row.Tipo = core::ToUpper(Trim(fee.type));
    const auto& labels = feeTypeLabels();
    // A known type uses its label even when the platform sends a name: "tip" becomes TIP and is
    // shown as "Gorjeta". Otherwise the name is used, and the type itself if that is blank.
    if (const auto label = labels.find(row.Tipo); label != labels.end()) {
      row.Nome = label->second;
    } else if (std::string name = Trim(fee.name); !name.empty()) {
      row.Nome = std::move(name);
    } else {
      row.Nome = row.Tipo;
    }
    row.Valor = *fee.price;
    rows.push_back(std::move(row));
  }
  return rows;
}

// True for a local order on a platform that links tables when no link was made, either because no
// number was given or because one was unusable.
bool indoorSemVinculo(std::string_view code, const domain::OpenDeliveryOrderPatch& patch) {
  const std::optional<Spec> spec = specByCode(code);
  return spec && spec->IndoorMesaComanda && patch.TipoPedido == domain::kPedidoLocal &&
         patch.TipoAtendimento == domain::kAtendimentoOrdinary;
}

// Returns place and tab in that order, trimmed but not cut at the pipe, so they show what the
// platform sent. A wrong type in either one empties both.
std::pair<std::string, std::string> indoorLocalRaw(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root || !root->is_object()) return {};
  Fields f;
  const Json* indoor = f.Obj(&*root, "indoor");
  std::pair<std::string, std::string> out{Trim(f.Text(indoor, "place")), Trim(f.Text(indoor, "tab"))};
  if (f.err) return {};
  return out;
}

}  // namespace quintaro::opendelivery
