/*
 * Writes the rows of an order's detail as JSON. Lines, payments and fees become ordered objects
 * whose keys follow the assignments, while the raw document row is assembled as text around the
 * stored document.
 */
#include "domain/order_rows.hpp"

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace quintaro::domain {

nlohmann::ordered_json ToJSON(const OrderLineRow& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cod"] = r.COD;
  j["nome"] = r.Nome;
  j["valor"] = r.Valor;
  j["quant"] = r.Quant;
  if (!r.Tipo.empty()) j["tipo"] = r.Tipo;
  if (!r.IDItemPlataforma.empty()) j["id_item_plataforma"] = r.IDItemPlataforma;
  if (!r.Obs.empty()) j["obs"] = r.Obs;
  j["cod_pai"] = r.CodPai;
  if (r.CodCardapio) j["cod_cardapio"] = *r.CodCardapio;
  if (!r.NomeTavelo.empty()) j["nome_tavelo"] = r.NomeTavelo;
  return j;
}

// Empty texts are written as "" here, unlike in a line; only the optional code can be missing.
nlohmann::ordered_json ToJSON(const PaymentRow& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cod"] = r.COD;
  j["nome"] = r.Nome;
  j["code"] = r.Code;
  j["valor"] = r.Valor;
  j["prepago"] = r.Prepago;
  j["troco"] = r.Troco;
  j["bandeira"] = r.Bandeira;
  if (r.CodPagTavelo) j["cod_pag_tavelo"] = *r.CodPagTavelo;
  return j;
}

nlohmann::ordered_json ToJSON(const OrderFeeRow& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tipo"] = r.Tipo;
  j["nome"] = r.Nome;
  j["valor"] = r.Valor;
  return j;
}

std::string RawOrderJSONRowText(const RawOrderJSONRow& r) {
  std::string out = "{\"cod\":";
  out += std::to_string(r.COD);
  out += ",\"cod_pedido\":";
  out += core::QuoteJSON(r.CODPEDIDO);
  out += ",\"plataforma\":";
  out += core::QuoteJSON(r.PLATAFORMA);
  out += ",\"raw_json\":";
  // Without this test a blank document would fail to parse and come out as a quoted string instead
  // of null.
  if (core::TrimSpace(r.RawJSON).empty()) {
    out += "null";
  } else {
    out += StoredDocumentJSON(r.RawJSON);
  }
  out += '}';
  return out;
}

std::string StoredDocumentJSON(std::string_view doc) {
  // Escaped as the rest of the answer is, so the document is safe inside HTML as well.
  if (auto parsed = core::RawJSON::Parse(doc)) return parsed->Compact(/*escape_html=*/true);
  // Quoting keeps the surrounding answer valid JSON even when the document is cut short, as in
  // {"a":
  return core::QuoteJSON(doc);
}

}  // namespace quintaro::domain
