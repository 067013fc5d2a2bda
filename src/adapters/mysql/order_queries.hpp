#pragma once
// Reads and plain writes of integration orders by their row id (COD), for the order loops and the
// local API: the listings with their computed flags, one order live or archived, its lines,
// payments and raw document, the deletion, the approval and the status writes. Not found is never
// an error.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/integration_order.hpp"
#include "domain/order_rows.hpp"

namespace quintaro::mysql {

enum class OrderTable { kLive, kArchive };

core::Result<std::vector<domain::IntegrationOrder>> listByStatus(const core::Context& ctx, Executor& db,
                                                                 std::string_view status, int limit);
core::Result<std::vector<domain::IntegrationOrder>> listArchivedByStatus(const core::Context& ctx, Executor& db,
                                                                         std::string_view status, int limit);
core::Result<std::vector<domain::IntegrationOrder>> listRecent(const core::Context& ctx, Executor& db, int limit);
core::Result<std::optional<domain::IntegrationOrder>> getOrderByCOD(const core::Context& ctx, Executor& db,
                                                                    OrderTable table, std::int64_t cod);
core::Result<std::optional<domain::RawOrderJSONRow>> getRawOrderJSON(const core::Context& ctx, Executor& db,
                                                                     std::int64_t cod);
core::Result<std::vector<domain::OrderLineRow>> listOrderLines(const core::Context& ctx, Executor& db,
                                                               std::int64_t cod);
core::Result<std::vector<domain::PaymentRow>> listPayments(const core::Context& ctx, Executor& db, std::int64_t cod);
core::Result<std::optional<domain::IntegrationOrder>> deleteOrder(const core::Context& ctx, Executor& db,
                                                                  std::int64_t cod);
core::Result<void> approveOrder(const core::Context& ctx, Executor& db, std::string_view servidor, std::int64_t cod);
core::Result<void> setStatusByCOD(const core::Context& ctx, Executor& db, std::int64_t cod, std::string_view status);
// The status unless the row is cancelled ("R"); false only for a cancelled row.
core::Result<bool> setStatusByCODUnlessCancelled(const core::Context& ctx, Executor& db, std::int64_t cod,
                                                 std::string_view status);
core::Result<void> setStatusByCODPedido(const core::Context& ctx, Executor& db, std::string_view order,
                                        std::string_view status);
core::Result<bool> concludeOrphanApproved(const core::Context& ctx, Executor& db, std::int64_t cod);

}  // namespace quintaro::mysql
