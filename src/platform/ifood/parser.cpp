#include "platform/ifood/parser.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::ifood {
namespace {

using core::Json;
using kit::digitsOnly;
using kit::Fields;
using kit::sanitizeObs;

std::string Trim(std::string_view s) { return core::TrimSpace(s); }
std::string Upper(std::string_view s) { return core::ToUpper(core::TrimSpace(s)); }

// RFC 3339 with a zone offset or "Z", with or without a fraction of a second (the ".000Z" form
// iFood also sends is one of these).
std::optional<domain::TimePoint> parseIFoodTime(std::string_view s) {
  const std::string t = Trim(s);
  if (t.empty()) return std::nullopt;
  auto parsed = core::ParseRFC3339(t);
  if (!parsed) return std::nullopt;
  return parsed->time;
}

// First three characters of the trimmed, upper-cased text.
std::string first3(std::string_view s) { return core::TruncateRunes(Upper(s), 3); }

// "payments"."prepaid" takes any JSON type.
bool isPrepaidOrder(const Json* payments) {
  if (payments == nullptr) return false;
  auto it = payments->find("prepaid");
  return it != payments->end() && kit::isPrepaidValue(&*it);
}

std::string mapPaymentMethodName(std::string_view method) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNames{{
      {"PIX", "PIX"},
      {"CASH", "Dinheiro"},
      {"DEBIT", "Debito"},
      {"CREDIT", "Credito"},
      {"ONLINE", "Online"},
      {"VOUCHER", "Voucher iFood"},
      {"FOOD_VOUCHER", "Vale Alimentacao"},
      {"MEAL_VOUCHER", "Vale Refeicao"},
  }};
  return kit::methodName(method, kNames, "Outros");
}

std::string ifoodPaymentCode(std::string_view method, std::string_view type, const std::string* card_brand) {
  std::string code = first3(method) + first3(type);
  if (card_brand != nullptr) {
    std::string brand = Upper(*card_brand);
    std::erase(brand, ' ');
    code += brand;
  }
  return code;
}

// Benefit sums by sponsor.
struct Sponsorship {
  double benefits = 0;  // every benefit's value
  double ifood = 0;
  double external = 0;
  double chain = 0;
  double merchant = 0;
};

Sponsorship readBenefits(Fields& f, const Json& root) {
  Sponsorship s;
  for (const Json& entry : f.Entries(&root, "benefits")) {
    const Json* b = f.Record(entry, "benefits");
    s.benefits += f.Num(b, "value");
    for (const Json& sv : f.Entries(b, "sponsorshipValues")) {
      const Json* sp = f.Record(sv, "sponsorshipValues");
      const std::string name = Upper(f.Text(sp, "name"));
      const double value = f.Num(sp, "value");
      if (name == "IFOOD") s.ifood += value;
      else if (name == "EXTERNAL") s.external += value;
      else if (name == "CHAIN") s.chain += value;
      else if (name == "MERCHANT") s.merchant += value;
    }
  }
  return s;
}

// One of the two address records; which keys name the district and the postal code differs.
struct Address {
  bool present = false;
  std::string street, number, district, city, state, complement, postal, reference;
};

// The billing address has no reference the order uses, so its "reference" is not read at all.
Address readAddress(Fields& f, const Json* a, std::string_view district_key, std::string_view postal_key,
                    bool with_reference) {
  Address out;
  out.present = a != nullptr;
  out.street = f.Text(a, "streetName");
  out.number = f.Text(a, "streetNumber");
  out.district = f.Text(a, district_key);
  out.city = f.Text(a, "city");
  out.state = f.Text(a, "state");
  out.complement = f.Text(a, "complement");
  out.postal = f.Text(a, postal_key);
  if (with_reference) out.reference = f.Text(a, "reference");
  return out;
}

void setAddress(const Address& a, domain::OpenDeliveryOrderPatch& h) {
  h.Endereco = core::TruncateRunes(a.street, 254);
  h.Num = core::TruncateRunes(a.number, 29);
  h.Bairro = core::TruncateRunes(a.district, 59);
  h.Cidade = core::TruncateRunes(a.city, 49);
  h.UF = core::TruncateRunes(a.state, 19);
  h.Compl = core::TruncateRunes(a.complement, 254);
  h.CEP = digitsOnly(a.postal, 8);
}

// Customer and address. The billing address stands in only when there is no delivery address.
void readCustomerAndAddress(Fields& f, const Json& root, const Json* delivery, domain::OpenDeliveryOrderPatch& h) {
  const Json* customer = f.Obj(&root, "customer");
  const std::string order_id = f.Text(&root, "id");
  const std::string name = f.Text(customer, "name");
  const std::string document = f.Text(customer, "documentNumber");
  const std::string customer_id = Trim(f.Text(customer, "id"));
  const std::optional<std::int64_t> orders = f.Int(customer, "ordersCountOnMerchant");
  const Json* phone = f.Obj(customer, "phone");
  const std::string number = f.Text(phone, "number");
  const std::string localizer = f.Text(phone, "localizer");
  const Address billing = readAddress(f, f.Obj(customer, "billingAddress"), "district", "zipCode", false);
  const Address shipping = readAddress(f, f.Obj(delivery, "deliveryAddress"), "neighborhood", "postalCode", true);

  if (customer != nullptr) {
    h.Cliente = name;
    h.NDOC = document;
    h.CodCliPlataforma = !customer_id.empty() ? customer_id : Trim(order_id);
    h.PedidosNaLoja = orders;
    if (phone != nullptr) {
      h.Fone = digitsOnly(number, 12);
      h.Localizador = localizer;
    }
  }
  if (shipping.present) {
    setAddress(shipping, h);
    h.Referencia = shipping.reference;
  } else if (billing.present) {
    setAddress(billing, h);
  }
}

// Order type, table and scheduling.
void readService(Fields& f, const Json& root, domain::OpenDeliveryOrderPatch& h) {
  const bool totem = core::EqualFold(Trim(f.Text(&root, "salesChannel")), "TOTEM");
  const std::string type = Upper(f.Text(&root, "orderType"));
  const Json* indoor = f.Obj(&root, "indoor");
  const std::string mode = f.Text(indoor, "mode");
  const std::string table = Trim(f.Text(indoor, "table"));
  const bool scheduled = core::EqualFold(Trim(f.Text(&root, "orderTiming")), "SCHEDULED");
  const Json* schedule = f.Obj(&root, "schedule");
  const Json* takeout = f.Obj(&root, "takeout");
  // The end of the delivery window first: the order must be ready by then at the latest.
  const std::array<std::string, 3> candidates{f.Text(schedule, "deliveryDateTimeEnd"),
                                              f.Text(schedule, "deliveryDateTimeStart"),
                                              f.Text(takeout, "takeoutDateTime")};

  h.Entregar = "N";
  h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  if (type == "INDOOR") {
    h.TipoPedido = std::string(domain::kPedidoLocal);
    if (indoor != nullptr && core::EqualFold(mode, "TABLE") && !table.empty()) {
      h.Mesa = core::TruncateRunes(table, 50);
      h.TipoAtendimento = std::string(domain::kAtendimentoTable);
    }
  } else if (type == "DINE_IN" || type == "PICKUP") {
    h.TipoPedido = std::string(totem ? domain::kPedidoLocalKiosk : domain::kPedidoLocal);
  } else if (type == "TAKEOUT") {
    h.TipoPedido = std::string(totem ? domain::kPedidoTakeoutKiosk : domain::kPedidoTakeout);
  } else {
    h.TipoPedido = std::string(domain::kPedidoDelivery);
    h.Entregar = "S";
  }

  if (!scheduled) return;
  if (type == "DELIVERY" || type == "TAKEOUT") h.TipoAtendimento = std::string(domain::kAtendimentoScheduled);
  for (const auto& c : candidates) {
    if (auto t = parseIFoodTime(c)) {
      h.DataHoraEntrega = t;
      h.Agendado = true;
      return;
    }
  }
}

// Depth first, each item before its children ("options", then "subItems", then "customizations").
std::vector<domain::VovAzuvivizOrderLine> flattenItems(Fields& f, const Json& root) {
  static const kit::ItemFamily kFamily{
      .child_keys = {"options", "subItems", "customizations"},
      .read =
          [](Fields& f, const Json& item) {
            kit::ItemReading r;
            r.quantity = f.Num(&item, "quantity");
            r.total_price = f.Num(&item, "totalPrice");
            r.unit_price = f.Num(&item, "unitPrice");
            r.price = f.Num(&item, "price");
            r.id = f.Text(&item, "id");
            r.obs = f.Text(&item, "observations");
            return r;
          },
  };
  std::vector<domain::VovAzuvivizOrderLine> lines;
  kit::flattenItems(f, f.Entries(&root, "items"), kFamily, lines);
  return lines;
}

std::vector<domain::IFoodPayment> parseIFoodPayments(Fields& f, const Json& root) {
  std::vector<domain::IFoodPayment> out;
  const Json* payments = f.Obj(&root, "payments");
  const bool prepaid_order = isPrepaidOrder(payments);
  for (const Json& entry : f.Entries(payments, "methods")) {
    const Json* m = f.Record(entry, "methods");
    domain::IFoodPayment p;
    const std::string method = f.Text(m, "method");
    const std::string type = f.Text(m, "type");
    const Json* cash = f.Obj(m, "cash");
    const Json* card = f.Obj(m, "card");
    p.Bandeira = f.Text(card, "brand");
    p.Nome = mapPaymentMethodName(method);
    p.Code = ifoodPaymentCode(method, type, card ? &p.Bandeira : nullptr);
    p.Valor = f.Num(m, "value");
    p.Prepago = f.Bool(m, "prepaid") || prepaid_order ? "S" : "N";
    p.Troco = f.Num(cash, "changeFor");
    out.push_back(std::move(p));
  }
  return out;
}

void ifoodVoucherPayments(const Sponsorship& s, std::vector<domain::IFoodPayment>& out) {
  const std::array<std::pair<std::string_view, double>, 3> vouchers{
      {{"VOUCHER_IFOOD", s.ifood}, {"VOUCHER_EXTERNAL", s.external}, {"VOUCHER_CHAIN", s.chain}}};
  kit::voucherPayments(vouchers, out);
}

core::Result<domain::ParsedOrder> parseOrder(const Json& doc) {
  // A JSON null reads as an empty order, as it would into any record.
  static const Json kEmpty = Json::object();
  if (!doc.is_object() && !doc.is_null()) {
    return core::Fail("json: cannot unmarshal {} into an order of type object", doc.type_name());
  }
  const Json& root = doc.is_object() ? doc : kEmpty;
  Fields f;
  domain::ParsedOrder o;
  domain::OpenDeliveryOrderPatch& h = o.Header;

  h.DisplayID = f.Text(&root, "displayId");
  const std::string short_reference = f.Text(&root, "shortReference");
  if (h.DisplayID.empty()) h.DisplayID = short_reference;
  const Json* delivery = f.Obj(&root, "delivery");
  readCustomerAndAddress(f, root, delivery, h);

  h.Observacao = sanitizeObs(f.Text(&root, "extraInfo"));
  if (const std::string pickup = Trim(f.Text(delivery, "pickupCode")); !pickup.empty()) {
    if (!h.Observacao.empty()) h.Observacao += ' ';
    h.Observacao += "Código de Coleta: " + pickup;
  }
  h.LogisticaParceira = core::EqualFold(Trim(f.Text(delivery, "deliveredBy")), "IFOOD");
  const std::string logistics = Trim(f.Text(delivery, "description"));
  if (h.LogisticaParceira) h.ProdutoLogistico = logistics;

  // Money.
  const Json* total = f.Obj(&root, "total");
  h.Produtos = f.Num(total, "subTotal");
  h.Servico = f.Num(total, "deliveryFee");
  const double order_amount = f.Num(total, "orderAmount");
  const Sponsorship sponsors = readBenefits(f, root);
  h.Desconto = sponsors.merchant;
  for (const Json& entry : f.Entries(&root, "additionalFees")) {
    const Json* fee = f.Record(entry, "additionalFees");
    f.Text(fee, "type");  // read for its type check only
    const double value = f.Num(fee, "value");
    h.Taxas += value;
    h.Servico += value;
  }
  if (total != nullptr) {
    if (order_amount > 0) h.Valor = order_amount + sponsors.benefits;
    else if (h.Produtos > 0) h.Valor = h.Produtos + h.Servico;
  }

  readService(f, root, h);
  h.CreatedAt = parseIFoodTime(f.Text(&root, "createdAt"));

  o.Lines = flattenItems(f, root);
  o.Payments = parseIFoodPayments(f, root);
  ifoodVoucherPayments(sponsors, o.Payments);
  if (f.err) return std::unexpected(*f.err);
  return o;
}

}  // namespace

core::Result<domain::ParsedOrder> ParseIFoodOrder(std::string_view raw) {
  auto doc = core::ParseJSON(raw);
  if (!doc) return core::WrapFail("parse order", doc.error());
  auto order = parseOrder(*doc);
  if (!order) return core::WrapFail("parse order", order.error());
  kit::logParsed("ifood", *order);
  return order;
}

bool IsIFoodOffPlatform(std::string_view raw) {
  auto doc = core::ParseJSON(raw);
  if (!doc || !doc->is_object()) return false;
  Fields f;
  const Json* metadata = f.Obj(f.Obj(&*doc, "additionalInfo"), "metadata");
  const std::string type = f.Text(metadata, "orderType");
  return !f.err && type == "OFF_PLATFORM";
}

}  // namespace quintaro::ifood
