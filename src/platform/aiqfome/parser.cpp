/*
 * Turns aiqfome's JSON documents into order records, list pages and flags. ParseOrder and
 * orderFlags find the order through orderObject, while DecodeUnreadList takes "data" as the page's
 * list of entries. Within one document the fields go through a single RawFields, and its `err` is
 * looked at after a group of reads and before anything built from them is stored. readOrder hands
 * that object to appendItem, readCustomer and readPayment in turn, so a field that does not read
 * in one of them fails the whole order. An unreadable date is the exception: readDate leaves it
 * unset.
 */
#include "platform/aiqfome/parser.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "domain/menu_codes.hpp"
#include "platform/kit/amounts.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::aiqfome {

namespace {

using core::RawJSON;
using kit::RawFields;

// The three lists of an item's additions, in the order their lines follow the item's line.
constexpr std::string_view kSubLists[] = {"order_mandatory_items", "order_additional_items", "order_item_subitems"};

// One object built on first use and kept for the life of the program, so orderObject can hand out
// a pointer to it just as it does one into the parsed document.
const RawJSON& emptyObject() {
  static const RawJSON kEmpty = RawJSON::Object();
  return kEmpty;
}

// The order object of a document read whole: "data" when the document carries it (null there
// is an empty order), else the document itself. Sets `env_err` when the document is no object,
// `order_err` when the order is none.
const RawJSON* orderObject(const RawJSON& root, std::optional<core::Error>& env_err,
                           std::optional<core::Error>& order_err) {
  if (root.kind() == RawJSON::Kind::kNull) return &emptyObject();
  if (!root.IsObject()) {
    env_err = core::Error(
        fmt::format("json: cannot unmarshal {} into the order envelope of type object", kit::rawKindName(root)));
    return nullptr;
  }
  const RawJSON* order = root.Find("data");
  if (order == nullptr) return &root;
  if (order->kind() == RawJSON::Kind::kNull) return &emptyObject();
  if (!order->IsObject()) {
    order_err = core::Error(
        fmt::format("json: cannot unmarshal {} into the order of type object", kit::rawKindName(*order)));
    return nullptr;
  }
  // The pointer leads into `root`, so the caller keeps the parsed document alive for as long as it
  // reads the order.
  return order;
}

// The limits count characters, not bytes, so a letter of two bytes is not split: "São Paulo" cut
// to 2 is "Sã".
std::string cut(std::string_view s, std::size_t n) { return core::TruncateRunes(s, n); }

struct SubLine {
  domain::VovAzuvivizOrderLine line;
  double total = 0;
};

// Adds one item and its additions to `lines`, or nothing when a field does not read. The additions
// are gathered in `subs` first, because the item's own line comes before them yet its value needs
// their sum.
void appendItem(RawFields& f, const RawJSON& entry, std::vector<domain::VovAzuvivizOrderLine>& lines) {
  const RawJSON* item = f.Record(entry, "items");
  const std::string name = core::TrimSpace(f.Text(item, "name"));
  const std::string sku = f.Flex(item, "sku");
  const double unit_value = f.FlexNum(item, "unit_value");
  const double promotional = f.FlexNum(item, "promotional_value");
  const double quantity = f.Num(item, "quantity");
  const std::string obs = f.Text(item, "observations");

  // The index the item's line will take, fixed before anything is pushed. With 3 lines already
  // there it is 3, and the additions follow from 4 on.
  const int parent = static_cast<int>(lines.size());
  std::vector<domain::VovAzuvivizOrderLine> subs;
  double sum = 0;
  for (std::string_view list : kSubLists) {
    for (const RawJSON& sub_entry : f.Entries(item, list)) {
      const RawJSON* sub = f.Record(sub_entry, list);
      const std::string sub_name = core::TrimSpace(f.Text(sub, "name"));
      const std::string sub_sku = f.Flex(sub, "sku");
      const double value = f.FlexNum(sub, "value");
      const double sub_qty = f.Num(sub, "quantity");
      if (f.err) return;
      // A blank addition is dropped before the sum, so its value does not reach the item either.
      if (sub_name.empty()) continue;
      const double s = sub_qty > 0 ? sub_qty : 1;
      domain::VovAzuvivizOrderLine l;
      l.Nome = cut(sub_name, 255);
      l.Valor = value * s;
      l.Quant = s;
      l.IDItemPlataforma = cut(sub_sku, 150);
      l.CodCardapio = domain::ParseCardapioCode(sub_sku);
      l.Tipo = std::string(domain::kLineComplement);
      l.ParentIndex = parent;
      sum += l.Valor;
      subs.push_back(std::move(l));
    }
  }
  if (f.err) return;

  const double q = quantity > 0 ? quantity : 1;
  // A promotional price of zero means there is none, and the plain unit price counts.
  const double unit = promotional > 0 ? promotional : unit_value;
  domain::VovAzuvivizOrderLine main;
  main.Nome = cut(name.empty() ? "Item" : name, 255);
  // The item's value holds its additions, times the item's quantity: (18 + 0 + 6) × 2 = 48. An
  // addition's own line stays at the amount for one item, so adding up all lines would count the
  // additions twice.
  main.Valor = (unit + sum) * q;
  main.Quant = q;
  main.IDItemPlataforma = cut(sku, 150);
  main.CodCardapio = domain::ParseCardapioCode(sku);
  main.Obs = cut(core::TrimSpace(obs), 4000);
  main.Tipo = std::string(domain::kLineProduct);
  main.ParentIndex = domain::kTopLevelLine;
  lines.push_back(std::move(main));
  for (auto& l : subs) lines.push_back(std::move(l));
}

std::optional<domain::TimePoint> readDate(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto t = parseAFDate(s);
  if (!t) return std::nullopt;
  return *t;
}

void readCustomer(RawFields& f, const RawJSON* user, const std::string& order_id, domain::OpenDeliveryOrderPatch& h) {
  const std::string name = core::TrimSpace(f.Text(user, "name"));
  const std::string surname = core::TrimSpace(f.Text(user, "surname"));
  const std::string mobile = f.Text(user, "mobile_phone");
  const std::string phone_number = f.Text(user, "phone_number");
  const std::string email = f.Text(user, "email");
  const std::string document = f.Flex(user, "document_receipt");
  const RawJSON* address = f.Obj(user, "address");
  const std::string street = f.Text(address, "street_name");
  const std::string city = f.Text(address, "city_name");
  const std::string uf = f.Text(address, "state_uf");
  const std::string district = f.Text(address, "neighborhood_name");
  const std::string reference = f.Text(address, "reference");
  const std::string complement = f.Text(address, "complement");
  const std::string address_phone = f.Text(address, "phone");
  const std::string number = f.Flex(address, "number");
  const std::string zip = f.Flex(address, "zip_code");
  // Everything above is read before this test, so a wrongly typed address field fails the order.
  // Without a user the header keeps its defaults, and not even the order id becomes the customer
  // code.
  if (user == nullptr || f.err) return;

  h.Cliente = surname.empty() ? name : core::TrimSpace(name + " " + surname);
  h.NDOC = kit::digitsOnly(document, 20);
  const std::string& phone = !address_phone.empty() ? address_phone : !mobile.empty() ? mobile : phone_number;
  std::tie(h.DDD, h.Fone) = kit::splitPhone(phone);
  for (const std::string* candidate : {&email, &phone, &order_id}) {
    if (std::string t = core::TrimSpace(*candidate); !t.empty()) {
      h.CodCliPlataforma = std::move(t);
      break;
    }
  }
  h.Endereco = cut(street, 254);
  h.Num = cut(number, 29);
  h.Compl = cut(complement, 254);
  h.Bairro = cut(district, 59);
  h.Cidade = city;
  h.UF = cut(core::TrimSpace(uf), 2);
  h.CEP = kit::digitsOnly(zip, 9);
  h.Referencia = reference;
}

void readPayment(RawFields& f, const RawJSON* pm, domain::ParsedOrder& o) {
  const std::string name = core::TrimSpace(f.Text(pm, "name"));
  const double subtotal = f.FlexNum(pm, "subtotal");
  const double delivery_tax = f.FlexNum(pm, "delivery_tax");
  const double packing = f.FlexNum(pm, "total_packing_fee");
  const double total = f.FlexNum(pm, "total");
  const double change = f.FlexNum(pm, "change");
  const double coupon = f.FlexNum(pm, "coupon_value");
  const bool prepaid = f.Bool(pm, "pre_paid");
  const RawJSON* fee = f.Obj(pm, "service_fee");
  const double fee_store = f.FlexNum(fee, "store");
  const double fee_aiq = f.FlexNum(fee, "aiq");
  if (pm == nullptr || f.err) return;

  auto& h = o.Header;
  h.Produtos = subtotal;
  // Fees of 0.5 and 1 with 1.5 for packing give 3; a delivery charge of 5 makes Servico 8, and a
  // subtotal of 34 makes Valor 42. The coupon is only recorded, and the payment below takes the
  // document's own total.
  h.Taxas = fee_store + fee_aiq + packing;
  h.Servico = h.Taxas + delivery_tax;
  h.Desconto = coupon;
  h.Valor = h.Produtos + h.Servico;

  domain::IFoodPayment p;
  p.Nome = name.empty() ? "Pagamento" : name;
  p.Code = core::ToUpper(p.Nome);
  p.Valor = total;
  p.Prepago = prepaid ? "S" : "N";
  p.Troco = change;
  o.Payments.push_back(std::move(p));
}

core::Result<domain::ParsedOrder> readOrder(const RawJSON* o) {
  RawFields f;
  domain::ParsedOrder out;
  auto& h = out.Header;

  const std::string id = f.Flex(o, "id");
  const std::string created_at = f.Text(o, "created_at");
  // The values of these two are not used, but a wrongly typed one still sets `f.err` and fails the
  // order. The same goes for the start date and the timeline below.
  f.Bool(o, "is_read");
  f.Bool(o, "is_cancelled");
  const std::string observations = f.Text(o, "order_observations");
  const bool aiqentrega = f.Bool(o, "is_aiqentrega_delivery");
  const bool pickup = f.Bool(o, "is_pickup");
  const std::string pickup_at = f.Text(o, "pickup_at");
  const bool scheduled = f.Bool(o, "is_scheduled");
  const RawJSON* dates = f.Obj(o, "scheduled_dates");
  f.Text(dates, "start_date");
  const std::string end_date = f.Text(dates, "end_date");
  const RawJSON* timeline = f.Obj(o, "timeline");
  f.Text(timeline, "created_at");
  f.Text(timeline, "timezone");

  for (const RawJSON& entry : f.Entries(o, "items")) {
    appendItem(f, entry, out.Lines);
    // The readers after the loop still run but store nothing once `err` is set; the order fails at
    // the one check below them.
    if (f.err) break;
  }
  readCustomer(f, f.Obj(o, "user"), id, h);
  readPayment(f, f.Obj(o, "payment_method"), out);
  if (f.err) return core::Fail(*f.err);

  h.DisplayID = core::TrimSpace(id);
  h.Observacao = kit::sanitizeObs(observations);
  h.TipoPedido = std::string(pickup ? domain::kPedidoTakeout : domain::kPedidoDelivery);
  h.Entregar = pickup ? "N" : "S";
  h.LogisticaParceira = !pickup && aiqentrega;
  h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  h.CreatedAt = readDate(created_at);
  if (pickup) h.DataHoraEntrega = readDate(pickup_at);
  // A readable end date replaces the pickup time set above. One that does not read leaves that
  // time in place and the order unscheduled.
  if (scheduled) {
    if (auto end = readDate(end_date)) {
      h.DataHoraEntrega = end;
      h.Agendado = true;
    }
  }
  // Amounts that are finite when read can still overflow when multiplied: a price of 1e308 times
  // 10 is beyond a double.
  if (!kit::finiteAmounts(out)) return core::Fail("valor monetário fora do intervalo");
  return out;
}

}  // namespace

core::Result<afListPage> DecodeUnreadList(std::string_view body) {
  if (body.empty()) return afListPage{};
  auto root = RawJSON::Parse(body);
  if (!root) return core::WrapFail("af list", root.error());
  if (root->kind() == RawJSON::Kind::kNull) return afListPage{};
  if (!root->IsObject()) {
    return core::Fail("af list: json: cannot unmarshal {} into the list page of type object", kit::rawKindName(*root));
  }
  RawFields f;
  afListPage page;
  for (const RawJSON& entry : f.Entries(&*root, "data")) {
    const RawJSON* e = f.Record(entry, "data");
    afListEntry out;
    out.OrderID = f.Flex(e, "order_id");
    out.IsRead = f.Bool(e, "is_read");
    out.IsCancelled = f.Bool(e, "is_cancelled");
    // Stops before the half-read entry is added; the page itself is dropped at the check after the
    // links.
    if (f.err) break;
    page.Entries.push_back(std::move(out));
  }
  page.More = !core::TrimSpace(f.Text(f.Obj(&*root, "links"), "next")).empty();
  if (f.err) return core::WrapFail("af list", *f.err);
  return page;
}

afFlags orderFlags(std::string_view body) {
  auto root = RawJSON::Parse(body);
  if (!root) return {};
  std::optional<core::Error> env_err, order_err;
  const RawJSON* o = orderObject(*root, env_err, order_err);
  if (o == nullptr) return {};
  RawFields f;
  afFlags flags{.IsRead = f.Bool(o, "is_read"), .IsCancelled = f.Bool(o, "is_cancelled")};
  // One wrongly typed flag clears both, even when the other was read well.
  if (f.err) return {};
  return flags;
}

core::Result<domain::ParsedOrder> ParseOrder(std::string_view body) {
  auto root = RawJSON::Parse(body);
  if (!root) return core::WrapFail("af parse env", root.error());
  std::optional<core::Error> env_err, order_err;
  const RawJSON* o = orderObject(*root, env_err, order_err);
  // orderObject sets at most one of the two errors, and with neither set `o` is not null, so
  // readOrder can use it.
  if (env_err) return core::WrapFail("af parse env", *env_err);
  if (order_err) return core::WrapFail("af parse order", *order_err);
  auto order = readOrder(o);
  if (!order) return core::WrapFail("af parse order", order.error());
  kit::logParsed("aiqfome", *order);
  return order;
}

core::Result<domain::TimePoint> parseAFDate(std::string_view s) {
  static constexpr kit::TimeLayout kLayouts[] = {kit::TimeLayout::kZonelessBlank, kit::TimeLayout::kZonelessT,
                                                 kit::TimeLayout::kRFC3339};
  if (auto t = kit::parseTime(s, kLayouts, kit::ZonelessAs::kLocal)) return *t;
  return core::Fail("af parse date: formato desconhecido {}", core::Quote(core::TrimSpace(s)));
}

}  // namespace quintaro::aiqfome
