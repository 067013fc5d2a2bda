#pragma once
// What the order life-cycle loop reads of the ERP's sales and the integration orders (which step
// each order calls for next: dispatch, ready for pick-up, conclusion, archiving; which orders went
// stale), and the writes of a sale's platform-status column.
#include <cstdint>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/pending_lifecycle_order.hpp"

namespace quintaro::mysql {

enum class LifecycleQuery {
  kPendingDispatch,
  kPendingReadyForPickup,
  kPendingConclude,
  kPendingArchive,
  kStaleUnarchived,
  kOrphanApproved,
  kConcludedNotImported,
};

// Oldest first, at most `limit` rows (0 or less: 100).
core::Result<std::vector<domain::PendingLifecycleOrder>> listLifecycle(const core::Context& ctx, Executor& db,
                                                                       LifecycleQuery q, int limit);

// STATUSIFOOD of the sale with that COD in movimento, else (no row changed) in movimentoam.
core::Result<void> setMovimentoStatusIFood(const core::Context& ctx, Executor& db, std::int64_t sale_cod,
                                           std::string_view status);
// The same by the platform order id (CODPEDIDOIFOOD); true when the last statement changed a row.
core::Result<bool> setMovimentoStatusIFoodByCODPedido(const core::Context& ctx, Executor& db, std::string_view order,
                                                      std::string_view status);

// Whether a sale in movimento or movimentoam carries the platform order id (CODPEDIDOIFOOD).
core::Result<bool> hasERPSale(const core::Context& ctx, Executor& db, std::string_view order);

}  // namespace quintaro::mysql
