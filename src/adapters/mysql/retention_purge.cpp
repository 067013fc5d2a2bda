/*
 * Deletes rows past their retention age from two fixed tables and returns how many went. Both
 * public functions hand their table name to one shared helper, which runs a single DELETE, wraps a
 * failure with the table name, and logs the row count and duration on success.
 */
#include "adapters/mysql/retention_purge.hpp"

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

// `table` is one of the two fixed names below, never outside input.
core::Result<std::int64_t> purge(const core::Context& ctx, Executor& db, std::string_view table, int days) {
  const auto start = std::chrono::steady_clock::now();
  // A placeholder can stand for a value but not for a table name, so only `days` is bound. With 7
  // on 10 March the cut is 3 March 00:00: that instant stays, 2 March 23:59:59 goes. Rows with a
  // NULL DATAHORA never match.
  auto r = db.Exec(ctx, fmt::format("DELETE FROM {} WHERE DATAHORA < DATE_SUB(CURDATE(), INTERVAL ? DAY)", table),
                   days);
  if (!r) return core::WrapFail(fmt::format("purge {}", table), r.error());
  const auto rows = static_cast<std::int64_t>(r->rows_affected);
  logging::WithComponentCtx(ctx, "mysql")
      .Debug("db exec", {{"op", "retention_purge"},
                         {"table", table},
                         {"days", days},
                         {"rows", rows},
                         {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()}});
  return rows;
}

}  // namespace

core::Result<std::int64_t> PurgeOldArchiveJSON(const core::Context& ctx, Executor& db, int days) {
  return purge(ctx, db, "ifoodpedidosjson", days);
}

core::Result<std::int64_t> PurgeOldAuditLogs(const core::Context& ctx, Executor& db, int days) {
  return purge(ctx, db, "ifoodlogs", days);
}

}  // namespace quintaro::mysql
