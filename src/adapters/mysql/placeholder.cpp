#include "adapters/mysql/placeholder.hpp"

#include <chrono>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {

core::Result<OrderLocks::Guard> OrderLocks::Lock(const core::Context& ctx, std::string_view platform,
                                                 std::string_view order) {
  const std::string key = fmt::format("{}\x1f{}", platform, order);
  Guard guard(mu_[std::hash<std::string>{}(key) % kStripes], std::defer_lock);
  while (!guard.try_lock_for(std::chrono::milliseconds(50))) {
    if (auto e = ctx.Err()) return core::Fail(*e);
  }
  return guard;
}

core::Result<void> insertPlaceholderIfAbsent(const core::Context& ctx, Executor& db, OrderLocks& locks,
                                             std::string_view servidor, std::string_view platform,
                                             std::string_view acct, std::string_view order, std::string_view event) {
  const auto start = std::chrono::steady_clock::now();
  const std::string account = accountOrDefault(acct);
  auto lock = locks.Lock(ctx, platform, order);
  if (!lock) return core::WrapFail(fmt::format("od[{}] placeholder exists", platform), lock.error());

  // The common case (the row is there already) costs one read and no write.
  auto found = db.QueryRow(ctx,
                           "SELECT COD FROM ifoodmovimento WHERE PLATAFORMA = ? AND "
                           "COALESCE(NULLIF(IDCONTA, ''), 'default') = ? AND CODPEDIDO = ? LIMIT 1",
                           platform, account, order);
  if (!found) return core::WrapFail(fmt::format("od[{}] placeholder exists", platform), found.error());
  if (*found) return {};

  // The condition travels with the insert, so another process that slipped in between still
  // cannot make a second row (MyISAM locks the table for the whole statement).
  auto ins = db.Exec(ctx,
                     "INSERT INTO ifoodmovimento (CODPEDIDO, STATUS, PLATAFORMA, IDCONTA, IDEVENTOPLATAFORMA, ETAPA, "
                     "NUMTENTATIVAS, SERVIDOR) SELECT ?, 'X', ?, ?, ?, 1, 0, ? FROM DUAL WHERE NOT EXISTS ("
                     "SELECT 1 FROM ifoodmovimento WHERE PLATAFORMA = ? AND "
                     "COALESCE(NULLIF(IDCONTA, ''), 'default') = ? AND CODPEDIDO = ?)",
                     order, platform, account, event, servidor, platform, account, order);
  if (!ins) return core::WrapFail(fmt::format("od[{}] insert placeholder", platform), ins.error());
  if (const auto log = logging::WithComponentCtx(ctx, "mysql"); log.Enabled(logging::Level::Debug)) {
    log.Debug("db exec", {{"op", "insert_placeholder_if_absent"},
                          {"platform", platform},
                          {"order_id", order},
                          {"event_id", event},
                          {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()}});
  }
  return {};
}

}  // namespace quintaro::mysql
