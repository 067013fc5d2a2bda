#pragma once
// Rows of an order's detail as the local API serves them: lines, payments, fees and the raw
// document.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quintaro::domain {

// One line from ifooddetmovimento (or its twin), in row order.
struct OrderLineRow {
  std::int64_t COD = 0;
  std::string Nome;
  double Valor = 0;
  double Quant = 0;
  std::string Tipo;                          // "tipo", left out when empty
  std::string IDItemPlataforma;              // "id_item_plataforma", left out when empty
  std::string Obs;                           // "obs", left out when empty
  std::int64_t CodPai = 0;                   // parent line's row id, 0 at top level
  std::optional<std::int64_t> CodCardapio;   // "cod_cardapio", left out when absent
  std::string NomeTavelo;                    // "nome_tavelo", left out when empty

  bool operator==(const OrderLineRow&) const = default;
};

// One payment from ifoodpagamentos (or its twin), in row order.
struct PaymentRow {
  std::int64_t COD = 0;
  std::string Nome;
  std::string Code;
  double Valor = 0;
  std::string Prepago;
  double Troco = 0;
  std::string Bandeira;
  std::optional<std::int64_t> CodPagTavelo;  // "cod_pag_tavelo", left out when absent

  bool operator==(const PaymentRow&) const = default;
};

// One fee of an Open Delivery order, read from its stored document.
struct OrderFeeRow {
  std::string Tipo;  // upper-cased fee type
  std::string Nome;  // Portuguese label, the fee's own name, or the type
  double Valor = 0;

  bool operator==(const OrderFeeRow&) const = default;
};

// An order's stored raw document.
struct RawOrderJSONRow {
  std::int64_t COD = 0;
  std::string CODPEDIDO;
  std::string PLATAFORMA;
  std::string RawJSON;  // the document's bytes as stored

  bool operator==(const RawOrderJSONRow&) const = default;
};

nlohmann::ordered_json ToJSON(const OrderLineRow& r);
nlohmann::ordered_json ToJSON(const PaymentRow& r);
nlohmann::ordered_json ToJSON(const OrderFeeRow& r);

// {"cod","cod_pedido","plataforma","raw_json"} as text: the document is embedded as a JSON value,
// compacted with its number and string texts kept byte for byte; null when the stored document
// is empty (or only white space). A stored document that is not valid JSON is embedded as a JSON
// string so the operator still sees what was kept.
std::string RawOrderJSONRowText(const RawOrderJSONRow& r);

// A stored document as a JSON value to embed in an answer: compacted (escaped for HTML) with its
// number and string texts kept when it is JSON, else the stored text as a JSON string.
std::string StoredDocumentJSON(std::string_view doc);

}  // namespace quintaro::domain
