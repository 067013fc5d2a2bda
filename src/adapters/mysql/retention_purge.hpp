#pragma once
// The hourly purge that keeps the raw-order table and the audit log small: rows dated before
// midnight starting the day `days` days before today (database server calendar) are deleted. Not
// replicated.
#include <cstdint>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {

core::Result<std::int64_t> PurgeOldArchiveJSON(const core::Context& ctx, Executor& db, int days);  // ifoodpedidosjson
core::Result<std::int64_t> PurgeOldAuditLogs(const core::Context& ctx, Executor& db, int days);    // ifoodlogs

}  // namespace quintaro::mysql
