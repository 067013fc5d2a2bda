#pragma once
#include <cstdint>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::ports {

// Purge of old raw-order archive rows and audit rows; each gives the number of rows deleted.
class RetentionCleaner {
 public:
  virtual ~RetentionCleaner() = default;
  virtual core::Result<std::int64_t> PurgeOldArchiveJSON(const core::Context& ctx, int days) = 0;
  virtual core::Result<std::int64_t> PurgeOldAuditLogs(const core::Context& ctx, int days) = 0;
};

}  // namespace quintaro::ports
