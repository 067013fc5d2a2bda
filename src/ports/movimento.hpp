#pragma once
// The ERP's sales rows (movimento, movimentoam): the life-cycle queries and the writes of their
// platform-status column.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/pending_lifecycle_order.hpp"

namespace quintaro::ports {

class MovimentoReader {
 public:
  virtual ~MovimentoReader() = default;
  using Rows = core::Result<std::vector<domain::PendingLifecycleOrder>>;
  virtual Rows ListConcludedNotImported(const core::Context& ctx, int limit) = 0;
  virtual Rows ListOrphanApproved(const core::Context& ctx, int limit) = 0;
  virtual Rows ListPendingArchive(const core::Context& ctx, int limit) = 0;
  virtual Rows ListPendingConclude(const core::Context& ctx, int limit) = 0;
  virtual Rows ListPendingDispatch(const core::Context& ctx, int limit) = 0;
  virtual Rows ListPendingReadyForPickup(const core::Context& ctx, int limit) = 0;
  virtual Rows ListStaleUnarchived(const core::Context& ctx, int limit) = 0;
  // Whether the ERP holds a sale for the platform order id, live (movimento) or archived
  // (movimentoam).
  virtual core::Result<bool> HasERPSale(const core::Context& ctx, std::string_view order) = 0;
};

class MovimentoWriter {
 public:
  virtual ~MovimentoWriter() = default;
  // By the ERP sale's key (movimento, else movimentoam).
  virtual core::Result<void> SetMovimentoStatusIFood(const core::Context& ctx, std::int64_t sale_cod,
                                                     std::string_view status) = 0;
  // By the platform order id; true when a row changed.
  virtual core::Result<bool> SetMovimentoStatusIFoodByCODPedido(const core::Context& ctx, std::string_view order,
                                                                std::string_view status) = 0;
};

}  // namespace quintaro::ports
