/*
 * Turns Delivery Much order replies into the program's own order structure. DecodeOrders splits a
 * list into one JSON text per order, OrderProbe reads just the identity and state of such a text,
 * and ParseOrder maps it in full. The readers behind ParseOrder share one RawFields object, which
 * carries the first-class error state: they read on regardless, and the result is refused at the
 * end if an error was noted. Fields are therefore read even where their value is not used.
 */
#include "platform/deliverymuch/parser.hpp"

#include <array>
#include <tuple>

#include "core/encoding.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "domain/menu_codes.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::deliverymuch {

namespace {

using Node = core::RawJSON;
using kit::RawFields;

// One layout with a zone and two without; parseDMDate decides how the zoneless ones are
// understood.
constexpr std::array kDateLayouts{kit::TimeLayout::kRFC3339, kit::TimeLayout::kZonelessT,
                                  kit::TimeLayout::kZonelessBlank};

// A member that may come as any JSON value. An object or a list comes as its JSON text as written,
// strings inside it undecoded: bytes that are not UTF-8 there are replaced, or they would reach
// the ERP's tables.
std::string flex(RawFields& f, const Node* parent, std::string_view key) {
  return core::ToValidUTF8(f.Flex(parent, key));
}

// A blank name becomes "Item", so a line always has something to show. The limit of 255 counts
// characters, not bytes.
std::string lineName(std::string_view name) {
  const std::string t = core::TrimSpace(name);
  return core::TruncateRunes(t.empty() ? std::string_view("Item") : std::string_view(t), 255);
}

// One line of a product or of a chosen item: the members both have in common.
domain::VovAzuvivizOrderLine itemLine(RawFields& f, const Node* item, std::string_view price_key) {
  domain::VovAzuvivizOrderLine line;
  const std::string id = flex(f, item, "id");
  const std::string id_erp = flex(f, item, "id_erp");
  line.Nome = lineName(f.Text(item, "name"));
  // The price sits under different keys: "total_price" for a product, "price" for a chosen item.
  line.Valor = f.Num(item, price_key);
  line.Quant = 1;
  line.IDItemPlataforma = core::TruncateRunes(itemPlatID(id_erp, id), 150);
  // The menu code is taken from the ERP id alone, while the platform id above falls back to the
  // platform's own id when the ERP id is blank.
  line.CodCardapio = domain::ParseCardapioCode(id_erp);
  return line;
}

// Flattens the nested product tree into one list in which each product is followed directly by its
// chosen items; groups and subgroups leave no line of their own.
void readLines(RawFields& f, const Node* root, std::vector<domain::VovAzuvivizOrderLine>& lines) {
  for (const Node& entry : f.Entries(root, "products")) {
    const Node* product = f.Record(entry, "products");
    domain::VovAzuvivizOrderLine line = itemLine(f, product, "total_price");
    const double quantity = f.Num(product, "quantity");
    // A missing, zero or negative quantity counts as one.
    line.Quant = quantity > 0 ? quantity : 1;
    line.Valor *= line.Quant;
    line.Obs = kit::sanitizeObs(f.Text(product, "comment"));
    line.Tipo = std::string(domain::kLineProduct);
    lines.push_back(std::move(line));
    // Kept as an index because the list may reallocate as it grows. A first product with two
    // chosen items takes index 0, its items take 1 and 2 with parent 0, and the next product takes
    // 3.
    const int parent = static_cast<int>(lines.size() - 1);

    for (const Node& g : f.Entries(product, "groups")) {
      const Node* group = f.Record(g, "groups");
      (void)f.Text(group, "name");
      (void)f.Text(group, "rule");
      for (const Node& s : f.Entries(group, "subgroups")) {
        const Node* subgroup = f.Record(s, "subgroups");
        (void)f.Text(subgroup, "name");
        for (const Node& i : f.Entries(subgroup, "items")) {
          // A chosen item keeps the quantity of 1 set by itemLine; the product's quantity is not
          // carried over to it.
          domain::VovAzuvivizOrderLine sub = itemLine(f, f.Record(i, "items"), "price");
          sub.Tipo = std::string(domain::kLineComplement);
          sub.ParentIndex = parent;
          lines.push_back(std::move(sub));
        }
      }
    }
  }
}

void readCustomer(RawFields& f, const Node* root, const std::string& order_id, domain::OpenDeliveryOrderPatch& h) {
  const Node* consumer = f.Obj(root, "consumer");
  // Read outside the consumer block, so the document number can still be filled when the order has
  // no consumer.
  const std::string invoice_doc = f.Text(root, "invoice_document_number");
  if (consumer != nullptr) {
    const std::string id = core::TrimSpace(f.Text(consumer, "id"));
    const std::string phone = f.Text(consumer, "phone");
    const std::string trimmed_phone = core::TrimSpace(phone);
    h.Cliente = core::TrimSpace(f.Text(consumer, "name"));
    // The customer code takes the first of consumer id, phone and order id that is not blank, so a
    // consumer without an id or phone gets a code tied to this one order.
    h.CodCliPlataforma = !id.empty() ? id : !trimmed_phone.empty() ? trimmed_phone : core::TrimSpace(order_id);
    std::tie(h.DDD, h.Fone) = kit::splitPhone(phone);
    h.NDOC = kit::digitsOnly(f.Text(consumer, "cpf"), 20);
  }
  // The consumer's own document has priority: "123.456.789-09" is stored as 12345678909, and the
  // invoice number is used only if no digits were found there.
  if (h.NDOC.empty()) h.NDOC = kit::digitsOnly(invoice_doc, 20);
}

void readDelivery(RawFields& f, const Node* root, domain::OpenDeliveryOrderPatch& h) {
  const Node* form = f.Obj(root, "delivery_form");
  // Without a delivery form the header keeps its defaults, including the order type.
  if (form == nullptr) return;
  const std::string method = core::ToUpper(core::TrimSpace(f.Text(form, "method")));
  const Node* address = f.Obj(form, "address");
  const std::string street = flex(f, address, "street");
  const std::string number = flex(f, address, "number");
  const std::string district = f.Text(address, "district");
  const std::string city = f.Text(address, "city");
  const std::string state = f.Text(address, "state_acronym");
  const std::string postal_code = flex(f, address, "postal_code");
  const std::string reference = f.Text(address, "reference");
  const std::string complement = f.Text(address, "complement");

  h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  // Only these two methods mean collection. Any other value, a blank one included, is handled as a
  // delivery.
  const bool pickup = method == "PICKUP" || method == "TAKEAWAY";
  h.TipoPedido = std::string(pickup ? domain::kPedidoTakeout : domain::kPedidoDelivery);
  h.Entregar = pickup ? "N" : "S";
  // The address was read before this point, so an error noted in it still refuses a pickup order,
  // although its values are left out.
  if (pickup || address == nullptr) return;
  // As written: the store's own rules clean them for the ERP.
  h.Endereco = core::TruncateRunes(street, 254);
  h.Num = core::TruncateRunes(number, 29);
  h.Compl = core::TruncateRunes(complement, 254);
  h.Bairro = core::TruncateRunes(district, 59);
  h.Cidade = city;
  h.UF = core::TruncateRunes(state, 2);
  // Digits only: "01310-100" becomes 01310100.
  h.CEP = kit::digitsOnly(postal_code, 9);
  h.Referencia = reference;
}

void readPayment(RawFields& f, const Node* root, domain::ParsedOrder& o) {
  const double service_fee = f.Num(f.Obj(root, "fees"), "service_fee");
  const Node* payment = f.Obj(root, "payment");
  const double subtotal = f.Num(payment, "subtotal");
  const double delivery = f.Num(payment, "delivery");
  const double total = f.Num(payment, "total");
  (void)f.Num(payment, "change");  // the payment form's change is the one handed over
  const double discount = f.Num(f.Obj(payment, "coupon"), "discount");
  const Node* form = f.Obj(payment, "payment_form");
  std::string method = core::ToUpper(core::TrimSpace(f.Text(form, "method")));
  const double change = f.Num(form, "change");
  const bool pix = f.Obj(form, "pix") != nullptr;
  const Node* card = f.Obj(form, "card");
  const std::string card_name = f.Text(card, "name");
  // Everything is read before this check, so a missing payment or a noted error leaves the amounts
  // and the payment list untouched.
  if (payment == nullptr || f.err) return;

  auto& h = o.Header;
  h.Valor = total;
  // The service fee moves from the products to the service amount. With subtotal 20.5, delivery 5
  // and a fee of 2 this gives 18.5 and 7, and the sum stays 25.5.
  h.Produtos = subtotal - service_fee;
  h.Servico = delivery + service_fee;
  h.Taxas = service_fee;
  h.Desconto = discount;

  // An amount without a method is taken as paid online, and so as prepaid. With neither a method
  // nor a positive total no payment entry is made.
  if (method.empty() && total > 0) method = "ONLINE";
  if (method.empty()) return;
  domain::IFoodPayment p;
  p.Code = method;
  p.Valor = h.Valor;
  p.Prepago = "N";
  if (method == "MONEY") {
    p.Nome = "Dinheiro";
    p.Troco = change;
  } else if (method == "ONLINE") {
    p.Nome = pix ? "Pix" : "Pagamento Online";
    p.Prepago = "S";
  } else if (method == "MACHINE") {
    p.Nome = "Cartão na entrega";
    if (card != nullptr) p.Bandeira = core::TrimSpace(card_name);
  } else {
    // An unknown method is kept under its own upper-case name and counts as not prepaid.
    p.Nome = method;
  }
  o.Payments.push_back(std::move(p));
}

}  // namespace

core::Result<std::vector<std::string>> DecodeOrders(std::string_view body) {
  std::vector<std::string> out;
  // An empty body is an empty list, not an error.
  if (body.empty()) return out;
  auto doc = Node::Parse(body);
  if (doc && doc->IsObject()) {
    // An object counts as a list only if "docs" is an array; otherwise it falls through to the
    // unknown-format error.
    if (const Node* docs = doc->Find("docs"); docs != nullptr && docs->IsArray()) {
      for (const Node& d : docs->items()) out.push_back(d.Compact());
      return out;
    }
  }
  if (body.front() == '[') {
    // Only a body that starts as an array reports its parse error. Broken text of another kind
    // ends in the general error below.
    if (!doc) return core::WrapFail("dm orders array", doc.error());
    for (const Node& d : doc->items()) out.push_back(d.Compact());
    return out;
  }
  return core::Fail("dm orders: formato desconhecido");
}

core::Result<Probe> OrderProbe(std::string_view doc) {
  auto root = Node::Parse(doc);
  if (!root) return std::unexpected(root.error());
  RawFields f;
  Probe p;
  p.ID = f.Text(&*root, "id");
  // Status and stage are trimmed and upper-cased, so callers can compare them directly; the id is
  // left exactly as received.
  p.Status = core::ToUpper(core::TrimSpace(f.Text(&*root, "status")));
  p.Stage = core::ToUpper(core::TrimSpace(f.Text(&*root, "stage")));
  if (f.err) return std::unexpected(*f.err);
  return p;
}

core::Result<domain::ParsedOrder> ParseOrder(std::string_view doc) {
  auto parsed = Node::Parse(doc);
  if (!parsed) return core::WrapFail("dm parse", parsed.error());
  const Node* root = &*parsed;
  RawFields f;
  domain::ParsedOrder o;
  auto& h = o.Header;
  const std::string id = f.Text(root, "id");
  const std::string code = f.Text(root, "code");
  (void)f.Text(root, "status");
  (void)f.Text(root, "stage");
  const std::string created_at = f.Text(root, "created_at");

  h.DisplayID = core::TrimSpace(code);
  // A blank code is replaced by the shortened order id, while " 4521 " simply becomes 4521.
  if (h.DisplayID.empty()) h.DisplayID = shortDisplayID(id);
  readCustomer(f, root, id, h);
  readDelivery(f, root, h);
  readPayment(f, root, o);
  readLines(f, root, o.Lines);
  // One check after all the readers is enough, since they share f; a partly filled order is never
  // returned.
  if (f.err) return core::WrapFail("dm parse", *f.err);
  if (!created_at.empty()) {
    // An unreadable date does not refuse the order: CreatedAt just keeps its default.
    if (auto at = parseDMDate(created_at)) h.CreatedAt = *at;
  }
  return o;
}

// "3f9e11aa-77" becomes 3F9E11AA: the first eight bytes after trimming, in upper case.
std::string shortDisplayID(std::string_view id) {
  // Cut on a character boundary: half a character would not store.
  return core::ToUpper(core::TruncateBytes(core::TrimSpace(id), 8));
}

// The ERP id wins unless it is blank, so " " and "p1" give p1.
std::string itemPlatID(std::string_view id_erp, std::string_view id) {
  std::string erp = core::TrimSpace(id_erp);
  return !erp.empty() ? erp : core::TrimSpace(id);
}

core::Result<domain::TimePoint> parseDMDate(std::string_view s) {
  // A stamp without a zone is taken as UTC, not as the machine's local time, so the result does
  // not depend on where the program runs.
  if (auto at = kit::parseTime(s, kDateLayouts, kit::ZonelessAs::kUTC)) return *at;
  return core::Fail("dm parse date: formato desconhecido {}", core::Quote(s));
}

}  // namespace quintaro::deliverymuch
