#pragma once
// An order as a connector's parser produces it and the ERP order store imports it: one header,
// its lines and its payments. Plain values; money is in reais (not cents).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/time_point.hpp"

namespace quintaro::domain {

// Kinds of service (TipoAtendimento).
inline constexpr std::string_view kAtendimentoOrdinary = "E";   // delivery, take-out or counter
inline constexpr std::string_view kAtendimentoTable = "M";      // table service
inline constexpr std::string_view kAtendimentoScheduled = "A";  // scheduled delivery or take-out
inline constexpr std::string_view kAtendimentoTab = "C";
inline constexpr std::string_view kAtendimentoTableAndTab = "CM";

// Order types (TipoPedido).
inline constexpr std::string_view kPedidoDelivery = "ENTREGAR";
inline constexpr std::string_view kPedidoTakeout = "RETIRAR";
inline constexpr std::string_view kPedidoLocal = "LOCAL";
inline constexpr std::string_view kPedidoTakeoutKiosk = "RETIRAR-TOTEM";
inline constexpr std::string_view kPedidoLocalKiosk = "LOCAL-TOTEM";

// The parsed order header, written into ifoodmovimento by the import.
struct OpenDeliveryOrderPatch {
  std::string DisplayID;         // short number shown to customer and restaurant
  std::string Cliente;
  std::string NDOC;              // customer's tax document
  std::string CodCliPlataforma;  // customer's id on the marketplace
  std::string DDD;
  std::string Fone;
  std::string Localizador;       // the marketplace's phone locator code

  double Valor = 0;     // order total
  double Produtos = 0;  // sum of the items
  double Servico = 0;   // delivery fee plus additional fees
  double Desconto = 0;
  double Taxas = 0;     // additional fees, already inside Servico

  std::string TipoAtendimento;  // kAtendimento*
  std::string TipoPedido;       // kPedido*
  std::string Entregar;         // "S" or "N"
  std::string Observacao;

  std::string Endereco;
  std::string Num;
  std::string Compl;
  std::string Bairro;
  std::string Cidade;
  std::string UF;
  std::string CEP;
  std::string Referencia;

  std::string Mesa;     // as the marketplace gives it; the store reads a positive number out of it
  std::string Comanda;

  std::optional<TimePoint> CreatedAt;
  std::optional<TimePoint> DataHoraEntrega;
  bool Agendado = false;

  std::string LastEvent;  // last event name the marketplace reported (Open Delivery); not stored

  bool LogisticaParceira = false;  // the marketplace's own couriers deliver
  std::string ProdutoLogistico;    // name of that logistics service

  std::optional<std::int64_t> PedidosNaLoja;  // the customer's order count at this store

  bool operator==(const OpenDeliveryOrderPatch&) const = default;
};

// Line types (VovAzuvivizOrderLine::Tipo).
inline constexpr std::string_view kLineProduct = "P";
inline constexpr std::string_view kLineWeighed = "K";      // top-level product sold by weight
inline constexpr std::string_view kLineComplement = "C";   // chosen for a product
inline constexpr std::string_view kLineOption = "D";       // option of a complement
inline constexpr std::string_view kLineNotSold = "X";      // set by the store for lines the ERP does not sell

inline constexpr int kTopLevelLine = -1;

// One parsed order line. Parsers list lines depth first (product, its complements, each
// complement's options), so ParentIndex always points backwards in the list.
struct VovAzuvivizOrderLine {
  std::string Nome;
  double Valor = 0;  // as the marketplace reports it; the store may re-price
  double Quant = 0;  // fractional for items sold by weight
  std::string IDItemPlataforma;
  std::optional<std::int64_t> CodCardapio;  // ERP menu code
  std::string Obs;
  std::string Tipo;              // kLine*
  int ParentIndex = kTopLevelLine;
  std::string Ifood;             // "N": priced by the ERP's normal pricing; anything else is stored as "S"
  std::optional<std::int64_t> CodMontagem;  // ERP assembly code, product lines only

  bool operator==(const VovAzuvivizOrderLine&) const = default;
};

// One parsed payment.
struct IFoodPayment {
  std::string Nome;     // "Dinheiro", "PIX", ...
  std::string Code;     // the method's code on the marketplace
  double Valor = 0;
  std::string Prepago;  // "S" already paid on the marketplace, "N" paid on delivery
  double Troco = 0;     // cash the customer hands over, 0 when none
  std::string Bandeira;
  std::string Tipo;     // "D" on discount vouchers, when the marketplace gives one
  std::string NSU;
  std::string CodAutorizacao;
  std::string CNPJRede;
  int TipoCartao = 0;   // 0: not a card on the store's terminal; 1 credit, 2 debit, ...

  bool operator==(const IFoodPayment&) const = default;
};

// What every marketplace's order parser returns: the header, its lines (parents before their
// children) and its payments.
struct ParsedOrder {
  OpenDeliveryOrderPatch Header;
  std::vector<VovAzuvivizOrderLine> Lines;
  std::vector<IFoodPayment> Payments;

  bool operator==(const ParsedOrder&) const = default;
};

// The change a payment calls for: Troco - Valor when that is positive, else 0.
double ChangeDue(const IFoodPayment& p);

// The header's paid amount (sum of Valor) and change (sum of ChangeDue).
double TotalPaid(const std::vector<IFoodPayment>& payments);
double TotalChange(const std::vector<IFoodPayment>& payments);

}  // namespace quintaro::domain
