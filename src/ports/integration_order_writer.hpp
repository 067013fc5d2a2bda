#pragma once
// Approval, status, archive and un-archive writes of integration orders (for the order loops).
#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::ports {

class IntegrationOrderWriter {
 public:
  virtual ~IntegrationOrderWriter() = default;
  // Status "A", attempts reset, step message cleared, the ERP server filled when empty.
  virtual core::Result<void> ApproveByCOD(const core::Context& ctx, std::int64_t cod) = 0;
  // Moves the order (header, lines, payments) to the archive tables in one transaction.
  virtual core::Result<void> ArchiveOrder(const core::Context& ctx, std::string_view order,
                                          std::string_view platform, std::string_view acct, std::int64_t cod) = 0;
  // Status "F" only for a row still "A" with no ERP server; true when it was written.
  virtual core::Result<bool> ConcludeOrphanApprovedByCOD(const core::Context& ctx, std::int64_t cod) = 0;
  virtual core::Result<void> SetStatusByCOD(const core::Context& ctx, std::int64_t cod, std::string_view status) = 0;
  // The same unless the row is cancelled ("R"): a cancellation that lands while a loop talks to
  // the platform keeps its letter. True when the row was written (or already held the letter).
  virtual core::Result<bool> SetStatusByCODUnlessCancelled(const core::Context& ctx, std::int64_t cod,
                                                           std::string_view status) = 0;
  virtual core::Result<void> SetStatusByCODPedido(const core::Context& ctx, std::string_view order,
                                                  std::string_view status) = 0;
  // Copies the order back from the archive tables and approves it.
  virtual core::Result<void> UnarchiveAndApproveOrder(const core::Context& ctx, std::int64_t cod) = 0;
};

}  // namespace quintaro::ports
