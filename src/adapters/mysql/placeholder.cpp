/*
 * Writes the first header row of an order unless the order is already known, and turns that
 * outcome into success or a duplicate error. A caller enters through one of the two insert
 * functions, which take the order's lock, look for a live row, then for traces in the archive and
 * sales tables, and insert last. The lock lives until the function returns, so callers in this
 * process that share an OrderLocks object run these steps one at a time for an order. Against
 * other processes the condition inside the INSERT does the same job.
 */
#include "adapters/mysql/placeholder.hpp"

#include <chrono>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "adapters/mysql/account_rows.hpp"
#include "logging/logger.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {

// Tries the mutex before looking at `ctx`, so a free lock is granted even when the context has
// already ended. The mutex is not recursive and two orders may share one, so a thread holding a
// guard must not ask this object for another. The guard must not outlive the object.
core::Result<OrderLocks::Guard> OrderLocks::Lock(const core::Context& ctx, std::string_view platform,
                                                 std::string_view order) {
  // The separator keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise give
  // the same key.
  const std::string key = fmt::format("{}\x1f{}", platform, order);
  Guard guard(mu_[std::hash<std::string>{}(key) % kStripes], std::defer_lock);
  // A wait of 50 ms at a time lets a cancelled context be noticed soon after, which one unbounded
  // lock() would not allow.
  while (!guard.try_lock_for(std::chrono::milliseconds(50))) {
    if (auto e = ctx.Err()) return core::Fail(*e);
  }
  return guard;
}

namespace {

// Where else the ERP keeps an order that has no live row.
core::Result<FirstRowOutcome> knownOutsideLive(const core::Context& ctx, Executor& db, const OrderKey& key) {
  // Parameters bind by position: the archive condition's own come first, then the order id once
  // for each of the two sales tables.
  Args args = key.args();
  args.push_back(Value(key.order));
  args.push_back(Value(key.order));
  auto row = db.QueryRowArgs(ctx,
                             "SELECT EXISTS (SELECT 1 FROM ifoodmovimentoam WHERE " + key.where() +
                                 ") AS ARCHIVED, (EXISTS (SELECT 1 FROM movimento WHERE CODPEDIDOIFOOD = ?) OR "
                                 "EXISTS (SELECT 1 FROM movimentoam WHERE CODPEDIDOIFOOD = ?)) AS SOLD",
                             args);
  if (!row) return std::unexpected(row.error());
  std::int64_t archived = 0, sold = 0;
  if (*row) {
    if (auto s = (*row)->Scan(archived, sold); !s) return std::unexpected(s.error());
  }
  // The archive wins when both flags are set. kWritten here means only that neither place knows
  // the order and the caller may go on to insert.
  if (archived != 0) return FirstRowOutcome::kArchived;
  if (sold != 0) return FirstRowOutcome::kSold;
  return FirstRowOutcome::kWritten;
}

}  // namespace

// Takes the order's lock itself, so the caller must not already hold it. Failures of the lock and
// of both lookups carry the same "placeholder exists" prefix.
core::Result<FirstRowOutcome> insertFirstRowIfUnknown(const core::Context& ctx, Executor& db, OrderLocks& locks,
                                                      std::string_view servidor, const OrderKey& key,
                                                      std::string_view acct, std::string_view event, FirstRow kind) {
  const auto start = std::chrono::steady_clock::now();
  const std::string& platform = key.platform;
  auto lookup_failed = [&](const core::Error& e) {
    return core::WrapFail(fmt::format("od[{}] placeholder exists", platform), e);
  };
  auto lock = locks.Lock(ctx, platform, key.order);
  if (!lock) return lookup_failed(lock.error());

  // The common case (the row is there already) costs one read and no write.
  auto found = db.QueryRowArgs(ctx, "SELECT COD FROM ifoodmovimento WHERE " + key.where() + " LIMIT 1", key.args());
  if (!found) return lookup_failed(found.error());
  if (*found) return FirstRowOutcome::kLive;
  auto known = knownOutsideLive(ctx, db, key);
  if (!known) return lookup_failed(known.error());
  if (*known != FirstRowOutcome::kWritten) return *known;

  // The condition travels with the insert, so another process that slipped in between still
  // cannot make a second row (MyISAM locks the table for the whole statement).
  const bool cancelled = kind == FirstRow::kCancelled;
  // The values follow the column list of the INSERT, where ETAPA and NUMTENTATIVAS are the
  // constants 1 and 0 in the SQL. The parameters of the NOT EXISTS condition must come after these
  // seven.
  Args args{Value(key.order),
            Value(cancelled ? "R" : "X"),
            cancelled ? Value("CANCELLED") : Value(),
            Value(platform),
            Value(accountOrDefault(acct)),
            Value(event),
            Value(servidor)};
  const Args k = key.args();
  args.insert(args.end(), k.begin(), k.end());
  auto ins = db.ExecArgs(ctx,
                         "INSERT INTO ifoodmovimento (CODPEDIDO, STATUS, STATUSIFOOD, PLATAFORMA, IDCONTA, "
                         "IDEVENTOPLATAFORMA, ETAPA, NUMTENTATIVAS, SERVIDOR) SELECT ?, ?, ?, ?, ?, ?, 1, 0, ? FROM DUAL "
                         "WHERE NOT EXISTS (SELECT 1 FROM ifoodmovimento WHERE " + key.where() + ")",
                         args);
  if (!ins) return core::WrapFail(fmt::format("od[{}] insert placeholder", platform), ins.error());
  if (const auto log = logging::WithComponentCtx(ctx, "mysql"); log.Enabled(logging::Level::Debug)) {
    log.Debug("db exec", {{"op", cancelled ? "insert_cancelled_if_absent" : "insert_placeholder_if_absent"},
                          {"platform", platform},
                          {"order_id", key.order},
                          {"event_id", event},
                          {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()}});
  }
  // Zero affected rows means that the NOT EXISTS condition failed, so a live row appeared after
  // the first lookup.
  return ins->rows_affected > 0 ? FirstRowOutcome::kWritten : FirstRowOutcome::kLive;
}

core::Result<void> insertPlaceholderIfAbsent(const core::Context& ctx, Executor& db, OrderLocks& locks,
                                             std::string_view servidor, const OrderKey& key, std::string_view acct,
                                             std::string_view event) {
  auto r = insertFirstRowIfUnknown(ctx, db, locks, servidor, key, acct, event, FirstRow::kPlaceholder);
  if (!r) return std::unexpected(r.error());
  // An archived or sold order becomes an error that wraps ErrOrderAlreadyImported, while a row
  // just written and one found live are both success, so repeating the call is harmless.
  switch (*r) {
    case FirstRowOutcome::kArchived:
      return core::Fail(core::Join(ports::ErrOrderAlreadyImported, core::Error("pedido já arquivado na integração"), ": "));
    case FirstRowOutcome::kSold:
      return core::Fail(core::Join(ports::ErrOrderAlreadyImported, core::Error("pedido já tem venda no Tavelo"), ": "));
    case FirstRowOutcome::kWritten:
    case FirstRowOutcome::kLive:
      return {};
  }
  return {};
}

}  // namespace quintaro::mysql
