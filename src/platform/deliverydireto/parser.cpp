/*
 * Turns one raw order document into a header, lines and a payment. ParseOrder decodes the whole
 * document and stops at a failure or a missing id before building anything. fillHeader then sets
 * the header, and the append functions add to one shared vector: items, composites, then the
 * loyalty reward. The amounts are checked last, so no partly built order is returned.
 */
#include "platform/deliverydireto/parser.hpp"

#include <array>

#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "platform/deliverydireto/internal.hpp"
#include "platform/kit/amounts.hpp"

namespace quintaro::deliverydireto {

namespace {

std::string Trim(std::string_view s) { return core::TrimSpace(s); }
// Trimmed first, so leading blanks do not use up the limit.
std::string Cut(std::string_view s, std::size_t runes) { return core::TruncateRunes(Trim(s), runes); }

// The first of the texts that is not blank, trimmed.
std::string firstNonBlank(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (std::string s = Trim(t); !s.empty()) return s;
  }
  return {};
}

// A missing date and an unreadable one both come back empty, so a bad date never fails the order.
std::optional<domain::TimePoint> optionalDate(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto t = parseDDDate(s);
  if (!t) return std::nullopt;
  return *t;
}

void fillHeader(const ddOrder& o, domain::OpenDeliveryOrderPatch& h) {
  h.DisplayID = o.orderNumber.empty() || o.orderNumber == "0" ? o.id : o.orderNumber;
  if (o.customer) {
    const ddCustomer& c = *o.customer;
    // The outer Trim drops the joining blank when one name is missing: "Ana" and "" give "Ana".
    h.Cliente = Trim(Trim(c.firstName) + " " + Trim(c.lastName));
    // The order id closes the list because ParseOrder has already refused an empty one, so the
    // code is never blank.
    h.CodCliPlataforma = firstNonBlank({c.id, c.telephone, o.id});
    std::tie(h.DDD, h.Fone) = kit::splitPhone(c.telephone);
  }
  if (o.isRegisteredInvoice) h.NDOC = kit::digitsOnly(o.registeredDocument, 20);
  h.Observacao = kit::sanitizeObs(o.notes);
  if (o.address) {
    const ddAddress& a = *o.address;
    h.Endereco = Cut(a.street, 254);
    h.Num = Cut(a.number, 29);
    h.Compl = Cut(a.complement, 254);
    h.Bairro = Cut(a.neighborhood, 59);
    h.Cidade = Trim(a.city);
    h.UF = Cut(a.state, 2);
    h.CEP = kit::digitsOnly(Trim(a.zipcode), 9);
    h.Referencia = Trim(a.reference_point);
  }
  if (o.total) {
    const ddTotal& t = *o.total;
    h.Produtos = t.subtotal.Reais();
    h.Taxas = t.serviceFee.Reais();
    // Servico holds both fees while Taxas holds the service fee alone: delivery 500 and service
    // 200 give 7.00 and 2.00.
    h.Servico = (static_cast<double>(t.deliveryFee.value) + static_cast<double>(t.serviceFee.value)) / 100;
    h.Desconto = t.discount.Reais();
    // The discount travels in Desconto; the order total is before it.
    h.Valor = (static_cast<double>(t.subtotal.value) + static_cast<double>(t.deliveryFee.value) +
               static_cast<double>(t.serviceFee.value)) /
              100;
  }
  // Any other type, an empty one included, is treated as takeout.
  const bool delivery = core::EqualFold(Trim(o.type), "DELIVERY");
  h.TipoPedido = std::string(delivery ? domain::kPedidoDelivery : domain::kPedidoTakeout);
  h.Entregar = delivery ? "S" : "N";
  h.TipoAtendimento = std::string(domain::kAtendimentoOrdinary);
  h.CreatedAt = optionalDate(o.created);
  if (o.scheduledDate) {
    // Agendado is set only along with a readable date, so a scheduled order never lacks its time.
    if (auto at = optionalDate(*o.scheduledDate)) {
      h.DataHoraEntrega = at;
      h.Agendado = true;
    }
  }
}

}  // namespace

core::Result<domain::ParsedOrder> ParseOrder(std::string_view doc) {
  auto root = core::RawJSON::Parse(doc);
  if (!root) return core::WrapFail("dd parse order", root.error());
  RawFields f;
  // A document that is JSON null decodes as an order with nothing in it.
  const ddOrder o = root->kind() == RawJSON::Kind::kNull ? ddOrder{} : decodeOrder(f, *root);
  // Checked before the id, so a wrongly typed id is reported as a decoding failure and not as
  // missing. A null document passes here and stops at the next check.
  if (f.err) return core::WrapFail("dd parse order", *f.err);
  if (o.id.empty()) return core::Fail("dd parse order: sem id");

  domain::ParsedOrder out;
  fillHeader(o, out.Header);
  // Complements refer to their parent by index in out.Lines, so these calls must share that vector
  // and only add to its end.
  for (const ddItem& item : o.items) appendDDItem(item, out.Lines);
  for (const ddCompositeItem& combo : o.compositeItems) appendDDComposite(combo, out.Lines);
  if (o.loyaltyprogramReward) appendDDLoyalty(*o.loyaltyprogramReward, out.Lines);
  // There is one payment per order, even when the document names no method.
  out.Payments.push_back(buildDDPayment(o));
  if (!kit::finiteAmounts(out)) return core::Fail("dd parse order: valor monetário fora do intervalo");
  kit::logParsed("deliverydireto", out);
  return out;
}

// A text with a zone is tried first; one without, such as "2026-05-12 14:30:00", is read as local
// time.
core::Result<domain::TimePoint> parseDDDate(std::string_view s) {
  static constexpr std::array kLayouts{kit::TimeLayout::kRFC3339, kit::TimeLayout::kZonelessBlank};
  if (auto t = kit::parseTime(s, kLayouts, kit::ZonelessAs::kLocal)) return *t;
  return core::Fail("dd parse date: formato desconhecido {}", core::Quote(Trim(s)));
}

}  // namespace quintaro::deliverydireto
