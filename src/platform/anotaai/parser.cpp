/*
 * Turns one JSON order document into a domain::ParsedOrder. ParseOrder finds the object that holds
 * the order, either the document itself or its "info" member, and hands it to parseAAOrder. That
 * reads all fields, lines and payments through one shared RawFields, whose err is checked once
 * before the header is derived from the values read. Errors are wrapped as "aa parse env" for the
 * document and "aa parse order" for the order inside it.
 */
#include "platform/anotaai/parser.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "platform/anotaai/internal.hpp"

namespace quintaro::anotaai {
namespace {

std::string Trim(std::string_view s) { return core::TrimSpace(s); }

struct Address {
  std::string street, number, neighborhood, city, state, postal_code, complement, reference;
};

// The object may be null when the order has no delivery address; the caller then leaves the result
// unused.
Address readAddress(RawFields& f, const RawJSON* a) {
  Address out;
  out.street = f.Text(a, "streetName");
  out.number = f.Flex(a, "streetNumber");
  out.neighborhood = f.Text(a, "neighborhood");
  out.city = f.Text(a, "city");
  out.state = f.Text(a, "state");
  out.postal_code = f.Flex(a, "postalCode");
  out.complement = f.Text(a, "complement");
  out.reference = f.Text(a, "reference");
  return out;
}

// The sum of one number member over the entries of a list.
double sumOf(RawFields& f, const RawJSON& order, std::string_view list, std::string_view key) {
  double sum = 0;
  for (const RawJSON& entry : f.Entries(&order, list)) sum += f.Num(f.Record(entry, list), key);
  return sum;
}

// A type other than TAKE, PICKUP or LOCAL, an empty one included, counts as delivery. For LOCAL a
// non-blank QR description becomes the order type itself, so "Mesa 12" gives "MESA 12", and a
// totem origin then makes no difference. TipoAtendimento is set to ordinary here, so this must run
// before a schedule overrides it.
void setKind(std::string_view type, std::string_view from, std::string_view qr_description,
             domain::OpenDeliveryOrderPatch& h) {
  const std::string kind = core::ToUpper(Trim(type));
  const bool totem = core::EqualFold(Trim(from), "totem");
  h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  h.Entregar = "N";
  if (kind == "TAKE" || kind == "PICKUP") {
    h.TipoPedido = std::string(totem ? domain::kPedidoTakeoutKiosk : domain::kPedidoTakeout);
  } else if (kind == "LOCAL") {
    if (std::string place = core::ToUpper(Trim(qr_description)); !place.empty()) {
      h.TipoPedido = std::move(place);
      h.Mesa = kit::digitsOnly(qr_description, 20);
    } else {
      h.TipoPedido = std::string(totem ? domain::kPedidoLocalKiosk : domain::kPedidoLocal);
    }
  } else {
    h.TipoPedido = std::string(domain::kPedidoDelivery);
    h.Entregar = "S";
  }
}

// Sums of huge amounts can leave the doubles; the store must never see an infinite or NaN amount.
bool finiteAmounts(const domain::ParsedOrder& o) {
  const auto& h = o.Header;
  auto ok = [](double v) { return std::isfinite(v); };
  // Checking Produtos alone would not do. If fees and discounts both overflow, it is computed from
  // infinity minus infinity, a NaN, and std::max(0.0, NaN) returns 0.0, which looks like a normal
  // amount.
  return ok(h.Valor) && ok(h.Produtos) && ok(h.Servico) && ok(h.Desconto) && ok(h.Taxas) &&
         std::all_of(o.Lines.begin(), o.Lines.end(), [&](const auto& l) { return ok(l.Valor) && ok(l.Quant); }) &&
         std::all_of(o.Payments.begin(), o.Payments.end(), [&](const auto& p) { return ok(p.Valor) && ok(p.Troco); });
}

core::Result<domain::ParsedOrder> parseAAOrder(const RawJSON& root) {
  RawFields f;
  domain::ParsedOrder o;
  domain::OpenDeliveryOrderPatch& h = o.Header;

  // The whole shape is read before anything is decided, so a wrong type anywhere fails the order.
  const std::string id = f.Flex(&root, "_id");
  const std::string short_reference = f.Flex(&root, "shortReference");
  const std::string created_at = f.Text(&root, "createdAt");
  const std::string type = f.Text(&root, "type");
  const std::string from = f.Text(&root, "from");
  const std::string qr_description = f.Text(&root, "qr_description");
  const double total = f.Num(&root, "total");
  const double delivery_fee = f.Num(&root, "deliveryFee");
  const std::string observation = f.Text(&root, "observation");
  const RawJSON* customer = f.Obj(&root, "customer");
  const std::string customer_id = f.Flex(customer, "id");
  const std::string customer_name = f.Text(customer, "name");
  const std::string phone = f.Flex(customer, "phone");
  const std::string tax_id = f.Flex(customer, "taxPayerIdentificationNumber");
  const RawJSON* address_obj = f.Obj(&root, "deliveryAddress");
  const Address address = readAddress(f, address_obj);
  const double discounts = sumOf(f, root, "discounts", "amount");
  const double fees = sumOf(f, root, "additionalFees", "value");
  const std::string time_max = f.Text(&root, "time_max");
  const RawJSON* schedule = f.Obj(&root, "schedule_order");
  const std::string schedule_date = f.Text(schedule, "date");
  const std::string schedule_start = f.Text(schedule, "start");
  const std::string schedule_end = f.Text(schedule, "end");
  o.Lines = flattenAAItems(f, f.Entries(&root, "items"));
  o.Payments = parseAAPayments(f, f.Entries(&root, "payments"));
  if (f.err) return std::unexpected(*f.err);

  h.DisplayID = Trim(short_reference);
  if (h.DisplayID.empty()) h.DisplayID = shortDisplayID(id);
  if (customer != nullptr) {
    h.Cliente = Trim(customer_name);
    // The first non-blank value wins: the customer's own id, then the phone, then the order's id,
    // so an anonymous customer still gets a code.
    for (const std::string* candidate : {&customer_id, &phone, &id}) {
      if (std::string t = Trim(*candidate); !t.empty()) {
        h.CodCliPlataforma = std::move(t);
        break;
      }
    }
    h.NDOC = kit::digitsOnly(tax_id, 20);
    std::tie(h.DDD, h.Fone) = kit::splitPhone(phone);
  }
  if (address_obj != nullptr) {
    h.Endereco = core::TruncateRunes(address.street, 254);
    h.Num = core::TruncateRunes(address.number, 29);
    h.Compl = core::TruncateRunes(address.complement, 254);
    h.Bairro = core::TruncateRunes(address.neighborhood, 59);
    h.Cidade = address.city;
    h.UF = core::TruncateRunes(address.state, 2);
    h.CEP = kit::digitsOnly(address.postal_code, 9);
    h.Referencia = address.reference;
  }
  h.Observacao = kit::sanitizeObs(observation);

  // Taxas is already part of Servico, so the two must not be added together. With total 50,
  // delivery fee 5, additional fees 2 and discounts 3, Servico is 7 and Produtos is 50 - 7 + 3 =
  // 46. Discounts are added back because the total is net of them.
  h.Valor = total;
  h.Taxas = fees;
  h.Servico = delivery_fee + fees;
  h.Desconto = discounts;
  h.Produtos = std::max(0.0, h.Valor - h.Servico + h.Desconto);

  setKind(type, from, qr_description, h);

  if (auto at = parseAADate(created_at)) h.CreatedAt = *at;
  std::optional<ScheduleWindow> window;
  if (schedule != nullptr) window = scheduleWindow(schedule_date, schedule_start, schedule_end);
  // A schedule window replaces the creation time with its start. Without one, even when
  // schedule_order is present but yields no window, time_max gives the delivery time if it parses.
  if (window) {
    h.CreatedAt = window->start;
    h.DataHoraEntrega = window->end;
    h.Agendado = true;
    h.TipoAtendimento = std::string(domain::kAtendimentoScheduled);
  } else if (auto at = parseAADate(time_max)) {
    h.DataHoraEntrega = *at;
  }

  if (!finiteAmounts(o)) return core::Fail("amounts beyond a double");
  return o;
}

}  // namespace

// Blanks are trimmed before the cut so they do not use up the eight bytes: " 64a1b2c3d4" gives
// "64A1B2C3".
std::string shortDisplayID(std::string_view id) { return core::ToUpper(core::TruncateBytes(Trim(id), 8)); }

core::Result<domain::ParsedOrder> ParseOrder(std::string_view doc) {
  auto root = RawJSON::Parse(doc);
  if (!root) return core::WrapFail("aa parse env", root.error());
  // A null document reads as an empty order, as it would into any record.
  static const RawJSON kEmpty = RawJSON::Object();
  const RawJSON* order = root->kind() == RawJSON::Kind::kNull ? &kEmpty : &*root;
  if (!order->IsObject()) {
    return core::WrapFail("aa parse env",
                          core::Error(fmt::format("json: cannot unmarshal {} into an order of type object", kit::rawKindName(*root))));
  }
  // No "info" means the document itself is the order. A null one returns an empty order at once,
  // without the log entry written for parsed orders, and any other non-object fails.
  if (const RawJSON* info = order->Find("info")) {
    if (info->kind() == RawJSON::Kind::kNull) return domain::ParsedOrder{};
    if (!info->IsObject()) {
      return core::WrapFail("aa parse order",
                            core::Error(fmt::format("json: cannot unmarshal {} into an order of type object", kit::rawKindName(*info))));
    }
    order = info;
  }
  auto parsed = parseAAOrder(*order);
  if (!parsed) return core::WrapFail("aa parse order", parsed.error());
  kit::logParsed("anotaai", *parsed);
  return parsed;
}

}  // namespace quintaro::anotaai
