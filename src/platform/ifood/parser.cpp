/*
 * Turns an order document into header, lines and payments in one walk. The read helpers all share
 * one Fields object, which remembers the first type error and answers with empty values from then
 * on, so the code runs straight through and parseOrder rejects the order at the end if an error
 * was kept. Benefits are summed once and used three times: for the discount, for the order total
 * and for the voucher payments appended after the document's own methods. Results must not be used
 * before the error has been checked.
 */
#include "platform/ifood/parser.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "domain/menu_codes.hpp"
#include "logging/logger.hpp"

namespace quintaro::ifood {
namespace {

using core::Json;

// Reads members through the strict readers and keeps the first failure, so the document is walked
// once and judged once at the end. A null parent is an absent object: its members read as absent.
class Fields {
 public:
  // Once set it stays set. From then on values read through this object are mere defaults, so a
  // caller has to test it before trusting what it read.
  std::optional<core::Error> err;

  // The result points into the parsed document, which must outlive it. Null can mean absent or
  // failed, and passing it on as a parent is fine, so lookups can be chained without tests in
  // between.
  const Json* Obj(const Json* parent, std::string_view key) { return Keep(parent, key, core::GetObject<Json>); }
  const Json* Arr(const Json* parent, std::string_view key) { return Keep(parent, key, core::GetArray<Json>); }

  std::string Text(const Json* parent, std::string_view key) {
    return Keep(parent, key, core::GetString<Json>).value_or(std::string());
  }
  double Num(const Json* parent, std::string_view key) { return Keep(parent, key, core::GetDouble<Json>).value_or(0); }
  std::optional<std::int64_t> Int(const Json* parent, std::string_view key) {
    return Keep(parent, key, core::GetInt<Json>);
  }
  bool Bool(const Json* parent, std::string_view key) { return Keep(parent, key, core::GetBool<Json>).value_or(false); }

  // One entry of an array of records: an object, or null read as an empty one.
  const Json* Record(const Json& v, std::string_view array) {
    // Static, because the caller keeps the returned pointer after this call ends.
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

 private:
  void Fail(core::Error e) {
    // Later failures are dropped, so the reported error is the first one in reading order, not in
    // document order.
    if (!err) err = std::move(e);
  }

  template <class Read>
  auto Keep(const Json* parent, std::string_view key, Read read) -> std::decay_t<decltype(*read(*parent, key))> {
    using T = std::decay_t<decltype(*read(*parent, key))>;
    // After a failure nothing more is read. This test must also come before the dereference of
    // `parent`, which is null for an absent object.
    if (parent == nullptr || err) return T{};
    auto r = read(*parent, key);
    if (!r) {
      Fail(r.error());
      return T{};
    }
    return *r;
  }
};

std::string Trim(std::string_view s) { return core::TrimSpace(s); }
std::string Upper(std::string_view s) { return core::ToUpper(core::TrimSpace(s)); }

// Decimal digits of any script; stops once the kept text holds `limit` bytes or more.
std::string digitsOnly(std::string_view s, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && out.size() < limit;) {
    const core::DecodedRune d = core::DecodeRune(s, i);
    // The replacement character marks bytes that do not decode, and is skipped like any other
    // non-digit. "01310-100" with limit 8 gives "01310100".
    if (d.rune != core::kReplacementChar && core::IsDigit(d.rune)) out.append(s.substr(i, static_cast<std::size_t>(d.size)));
    i += static_cast<std::size_t>(d.size);
  }
  return out;
}

std::string sanitizeObs(std::string_view s) { return core::TruncateRunes(Trim(s), 4000); }

// RFC 3339 with a zone offset or "Z", with or without a fraction of a second (the ".000Z" form
// iFood also sends is one of these).
std::optional<domain::TimePoint> parseIFoodTime(std::string_view s) {
  // Empty and unreadable text both give no time instead of failing the order; only a wrong JSON
  // type does that.
  const std::string t = Trim(s);
  if (t.empty()) return std::nullopt;
  auto parsed = core::ParseRFC3339(t);
  if (!parsed) return std::nullopt;
  return parsed->time;
}

// First three characters of the trimmed, upper-cased text.
std::string first3(std::string_view s) { return core::TruncateRunes(Upper(s), 3); }

bool isIFoodWeightRoot(std::string_view selling_mode, std::string_view type, std::string_view unit) {
  const std::string mode = Upper(selling_mode);
  const std::string ty = Upper(type);
  const std::string un = Upper(unit);
  // One match in any of the three fields is enough. The substring tests at the end also accept
  // units such as "1KG" or "KILOGRAM".
  return mode == "WEIGHT" || mode == "SCALE" || mode == "BY_WEIGHT" || mode == "BYWEIGHT" || ty == "WEIGHT" ||
         ty == "SCALE" || un == "KG" || un == "G" || un == "GR" || un == "GRAM" || un == "GRAMS" ||
         un.find("KG") != std::string::npos || un.find("GRAM") != std::string::npos;
}

// "payments"."prepaid" takes any JSON type.
bool isPrepaidOrder(const Json* payments) {
  // Looked up directly and not through Fields, whose typed readers would fail the whole order on
  // an unexpected type. Here true, a number above 0, "1" and "true" in any case count as prepaid;
  // null, arrays and objects do not.
  if (payments == nullptr) return false;
  auto it = payments->find("prepaid");
  if (it == payments->end()) return false;
  const Json& v = *it;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() > 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s == "1" || core::EqualFold(s, "true");
  }
  return false;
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
  // A missing method gets a fixed name, while an unknown one comes back as it was written, so a
  // new method still shows up under its own name. The text is compared untrimmed.
  if (method.empty()) return "Outros";
  const std::string up = core::ToUpper(method);
  for (const auto& [key, name] : kNames) {
    if (up == key) return std::string(name);
  }
  return std::string(method);
}

std::string ifoodPaymentCode(std::string_view method, std::string_view type, const std::string* card_brand) {
  // "CREDIT" with "ONLINE" and brand "Visa Electron" gives "CREONLVISAELECTRON". Shorter words are
  // used whole, and a null brand adds nothing.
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
  // Summed from each benefit's own "value", not from its sponsors, so it can differ from the sum
  // of the four fields below.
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
      // Names are matched trimmed and in any case. A value under another name reaches none of the
      // four sums.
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
  // Tells an address object with empty fields from no address at all, which decides whether the
  // billing address is used.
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
  // The limits count characters, not bytes, so a cut never splits an accented letter.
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
  // Everything is read before the first branch, so a wrong type in the billing address fails the
  // order even when the delivery address is the one used.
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
    // A customer without an id is given the order's id, so the field is filled as long as the
    // order has one.
    h.CodCliPlataforma = !customer_id.empty() ? customer_id : Trim(order_id);
    h.PedidosNaLoja = orders;
    if (phone != nullptr) {
      h.Fone = digitsOnly(number, 12);
      h.Localizador = localizer;
    }
  }
  // Presence decides, not content: an empty delivery address object still wins, and the two
  // addresses are never mixed field by field.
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

  // Defaults for the indoor and takeout branches; the delivery branch turns `Entregar` to "S", and
  // table or scheduled service replaces the second value.
  h.Entregar = "N";
  h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  if (type == "INDOOR") {
    h.TipoPedido = std::string(domain::kPedidoLocal);
    // Needs both the table mode and a table name. An indoor order lacking either stays a local
    // order with ordinary service.
    if (indoor != nullptr && core::EqualFold(mode, "TABLE") && !table.empty()) {
      h.Mesa = core::TruncateRunes(table, 50);
      h.TipoAtendimento = std::string(domain::kAtendimentoTable);
    }
  } else if (type == "DINE_IN" || type == "PICKUP") {
    h.TipoPedido = std::string(totem ? domain::kPedidoLocalKiosk : domain::kPedidoLocal);
  } else if (type == "TAKEOUT") {
    h.TipoPedido = std::string(totem ? domain::kPedidoTakeoutKiosk : domain::kPedidoTakeout);
  } else {
    // Also reached by a missing or unknown order type, so an order with no type is handled as a
    // delivery.
    h.TipoPedido = std::string(domain::kPedidoDelivery);
    h.Entregar = "S";
  }

  if (!scheduled) return;
  // Tests the type itself and not the `TipoPedido` chosen above, so an unknown type handled as a
  // delivery keeps ordinary service.
  if (type == "DELIVERY" || type == "TAKEOUT") h.TipoAtendimento = std::string(domain::kAtendimentoScheduled);
  for (const auto& c : candidates) {
    // An unreadable or empty time falls through to the next one. `Agendado` is set only together
    // with a time, so it stays untouched if none can be read.
    if (auto t = parseIFoodTime(c)) {
      h.DataHoraEntrega = t;
      h.Agendado = true;
      return;
    }
  }
}

// Depth first, each item before its children ("options", then "subItems", then
// "customizations"), with an explicit stack: item trees can nest as deep as the reader allows.
std::vector<domain::VovAzuvivizOrderLine> flattenItems(Fields& f, const Json& root) {
  std::vector<domain::VovAzuvivizOrderLine> lines;
  struct Pending {
    const Json* item;
    // Index of the parent in `lines`, not a pointer, because the vector may move its elements as
    // it grows.
    int parent;
  };
  std::vector<Pending> stack;
  auto push_children = [&](const Json* item, std::string_view key, int parent) {
    const auto& entries = f.Entries(item, key);
    // Walked backwards because the stack returns the last entry pushed first: items A, B are
    // pushed as B, A and come out as A, B.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (const Json* child = f.Record(*it, key)) stack.push_back({child, parent});
    }
  };
  push_children(&root, "items", domain::kTopLevelLine);

  // A failure inside push_children also ends the loop, since the lines would be thrown away
  // anyway.
  while (!stack.empty() && !f.err) {
    const auto [item, parent] = stack.back();
    stack.pop_back();
    const std::string name = Trim(f.Text(item, "name"));
    const std::string external = f.Text(item, "externalCode");
    const std::string external_trimmed = Trim(external);
    const bool has_children = !f.Entries(item, "options").empty() || !f.Entries(item, "subItems").empty() ||
                              !f.Entries(item, "customizations").empty();
    domain::VovAzuvivizOrderLine line;
    line.Quant = f.Num(item, "quantity");
    const double total_price = f.Num(item, "totalPrice");
    const double unit_price = f.Num(item, "unitPrice");
    const double price = f.Num(item, "price");
    line.IDItemPlataforma = core::TruncateRunes(Trim(f.Text(item, "id")), 150);
    line.Obs = core::TruncateRunes(Trim(f.Text(item, "observations")), 4000);
    const std::string unit = f.Text(item, "unit");
    const std::string selling_mode = f.Text(item, "sellingMode");
    const std::string type = f.Text(item, "type");
    // Checked before the values are judged: after a failure they are defaults, and the item would
    // look empty.
    if (f.err) break;
    // Drops entries that say nothing, such as a null read as an empty record. A nameless item with
    // children is kept, because their lines need a parent index.
    if (name.empty() && external_trimmed.empty() && !has_children) continue;

    line.Nome = core::TruncateRunes(!name.empty() ? name : !external_trimmed.empty() ? external_trimmed : "Item", 255);
    // Comes before the price fallbacks, which multiply by it; with 0 they would give a free line.
    if (line.Quant <= 0) line.Quant = 1;
    line.Valor = total_price;
    // The total wins when positive. With no total, quantity 2 and unit price 4.50 give 9.00;
    // `price` is tried only if that is still not positive.
    if (line.Valor <= 0) line.Valor = unit_price * line.Quant;
    if (line.Valor <= 0) line.Valor = price * line.Quant;
    if (parent == domain::kTopLevelLine) {
      line.Tipo = std::string(isIFoodWeightRoot(selling_mode, type, unit) ? domain::kLineWeighed : domain::kLineProduct);
    } else {
      // The parent's line is already stored, so its type is known. A root product's child is a
      // complement, that child's child an option, and anything deeper an option too.
      const std::string& up = lines[static_cast<std::size_t>(parent)].Tipo;
      line.Tipo = std::string(up == domain::kLineProduct || up == domain::kLineWeighed ? domain::kLineComplement
                                                                                        : domain::kLineOption);
    }
    line.ParentIndex = parent;
    line.CodCardapio = domain::ParseCardapioCode(external);
    lines.push_back(std::move(line));

    // Taken after the push, so it is this line's own index and the children can refer to it.
    const int self = static_cast<int>(lines.size() - 1);
    // Pushed in reverse of the wanted order: "options" go last so that they are popped first.
    push_children(item, "customizations", self);
    push_children(item, "subItems", self);
    push_children(item, "options", self);
  }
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
    // A null brand pointer stands for a method without a card object.
    p.Code = ifoodPaymentCode(method, type, card ? &p.Bandeira : nullptr);
    p.Valor = f.Num(m, "value");
    // Either flag is enough: an order marked prepaid makes each of its methods prepaid, even one
    // whose own flag is false.
    p.Prepago = f.Bool(m, "prepaid") || prepaid_order ? "S" : "N";
    p.Troco = f.Num(cash, "changeFor");
    out.push_back(std::move(p));
  }
  return out;
}

void ifoodVoucherPayments(const Sponsorship& s, std::vector<domain::IFoodPayment>& out) {
  // The merchant's share is left out because it is booked as the header's discount; listing it
  // here as well would count it twice.
  const std::array<std::pair<std::string_view, double>, 3> vouchers{
      {{"VOUCHER_IFOOD", s.ifood}, {"VOUCHER_EXTERNAL", s.external}, {"VOUCHER_CHAIN", s.chain}}};
  for (const auto& [code, value] : vouchers) {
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

core::Result<domain::ParsedOrder> parseOrder(const Json& doc) {
  // A JSON null reads as an empty order, as it would into any record.
  static const Json kEmpty = Json::object();
  if (!doc.is_object() && !doc.is_null()) {
    return core::Fail("json: cannot unmarshal {} into an order of type object", doc.type_name());
  }
  // Empty or null documents pass through the same code, giving an order of delivery type with no
  // lines and no payments.
  const Json& root = doc.is_object() ? doc : kEmpty;
  Fields f;
  domain::ParsedOrder o;
  domain::OpenDeliveryOrderPatch& h = o.Header;

  h.DisplayID = f.Text(&root, "displayId");
  // Read even when "displayId" is filled, so its type is checked either way.
  const std::string short_reference = f.Text(&root, "shortReference");
  if (h.DisplayID.empty()) h.DisplayID = short_reference;
  const Json* delivery = f.Obj(&root, "delivery");
  readCustomerAndAddress(f, root, delivery, h);

  h.Observacao = sanitizeObs(f.Text(&root, "extraInfo"));
  // Added after the note was trimmed and cut, so the cut cannot remove the code. "Sem cebola" with
  // code 1234 becomes "Sem cebola Código de Coleta: 1234".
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
    // Fees are counted in both fields and must be added before the total below, whose fallback
    // uses `Servico`.
    h.Servico += value;
  }
  if (total != nullptr) {
    // Amount 45 with benefits of 10, 4 from the merchant and 6 from iFood, gives `Valor` 55,
    // `Desconto` 4 and a voucher of 6. Without an amount, subtotal 30, delivery 5 and a fee of 1
    // give 36. If neither is positive, `Valor` is left alone.
    if (order_amount > 0) h.Valor = order_amount + sponsors.benefits;
    else if (h.Produtos > 0) h.Valor = h.Produtos + h.Servico;
  }

  readService(f, root, h);
  h.CreatedAt = parseIFoodTime(f.Text(&root, "createdAt"));

  o.Lines = flattenItems(f, root);
  o.Payments = parseIFoodPayments(f, root);
  // Must follow the assignment above, which would otherwise overwrite the vouchers.
  ifoodVoucherPayments(sponsors, o.Payments);
  // The single check for everything read above; a partly filled order never leaves this function.
  if (f.err) return std::unexpected(*f.err);
  return o;
}

}  // namespace

core::Result<domain::ParsedOrder> ParseIFoodOrder(std::string_view raw) {
  auto doc = core::ParseJSON(raw);
  if (!doc) return core::WrapFail("parse order", doc.error());
  auto order = parseOrder(*doc);
  if (!order) return core::WrapFail("parse order", order.error());
  const logging::Logger log = logging::WithComponent("ifood");
  // Leaves early so that the log fields are built only when they will be used.
  if (!log.Enabled(logging::Level::Debug)) return order;
  log.Debug("pedido parseado", {{"display_id", order->Header.DisplayID},
                                                            {"order_type", order->Header.TipoPedido},
                                                            {"order_total", order->Header.Valor},
                                                            {"item_count", order->Lines.size()},
                                                            {"payment_count", order->Payments.size()}});
  return order;
}

bool IsIFoodOffPlatform(std::string_view raw) {
  auto doc = core::ParseJSON(raw);
  if (!doc || !doc->is_object()) return false;
  Fields f;
  // A missing level yields null and then an empty type, so the answer is false without separate
  // tests.
  const Json* metadata = f.Obj(f.Obj(&*doc, "additionalInfo"), "metadata");
  const std::string type = f.Text(metadata, "orderType");
  // Compared as written, with no trimming or change of case, unlike the order type in readService.
  return !f.err && type == "OFF_PLATFORM";
}

}  // namespace quintaro::ifood
