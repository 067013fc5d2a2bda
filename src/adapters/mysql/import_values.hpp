#pragma once
// The values the order import derives from a parsed order before it writes them: table and tab
// numbers, the ERP server an order type is routed to, the partner-logistics label, the customer's
// order-count note and the optional card-transaction columns of a payment.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::mysql {

// A text column's value: SQL NULL for empty text.
Value textOrNull(std::string_view s);

// The trimmed text read as a decimal whole number (sign allowed); nullopt unless it is above 0.
// MESA and COMANDA are INT columns: a number above 2147483647 is nullopt too, so one absurd table
// number cannot make every import of the order fail.
std::optional<std::int64_t> nullMesaNumber(std::string_view s);

// The ERP server that imports orders of this type (servicosquintaro), else `own`. A failed lookup
// is logged and gives `own`.
std::string servidorForTipo(const core::Context& ctx, Executor& db, std::string_view own, std::string_view tipo);

// "ENTREGA PARCEIRA (<product or platform word>)" for an order the marketplace's couriers
// deliver; nullopt otherwise.
std::optional<std::string> tipoLogistica(std::string_view platform_word, const domain::OpenDeliveryOrderPatch& p);

// With the switch on and a count present: "Pedidos na loja: N" in front of the note.
void avisoPedidosNaLoja(domain::OpenDeliveryOrderPatch& p, bool switch_on);

// An optional card-transaction column of ifoodpagamentos.
struct paymentTxColumn {
  std::string_view name;
  std::function<std::string(const domain::IFoodPayment&)> value;
  std::int64_t maxLen = 0;  // declared length in characters; 0: no limit
  // The payment's value, or NULL when empty or longer than maxLen (never cut).
  Value fit(const domain::IFoodPayment& p) const;
};

// The columns of the fixed table (NSU, CODAUTORIZACAOTRANSACAO, CNPJREDE) that some payment fills
// and the table has, each with its declared length.
std::vector<paymentTxColumn> paymentTxColumns(const core::Context& ctx, Executor& db,
                                              const std::vector<domain::IFoodPayment>& payments);

}  // namespace quintaro::mysql
