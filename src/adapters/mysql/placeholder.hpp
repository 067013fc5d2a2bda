#pragma once
// The first header row of an order: the placeholder (status "X") written the first time an order
// is seen, before its document is fetched, or the cancelled row ("R") that remembers a
// cancellation which came before the order itself. Two workers that see the same order at the
// same moment (a polling worker and a replay, say) must not leave two header rows: the insert
// itself carries the "no such row" condition, and callers in this process also wait on a lock of
// the order's key.
//
// An order the ERP already holds is never begun again: when the live table has no row but the
// archive header table has one, or an ERP sale carries the order id, nothing is written. That is
// the duplicate rule of every family's import and of the replay, so an event redelivered after
// the order was sold and archived (a lost acknowledgement) cannot bring the order back.
#include <array>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "adapters/mysql/pool.hpp"
#include "adapters/mysql/status_ops.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {

// Locks by order (platform code and order id; the account is left out so that the iFood import,
// keyed without one, meets its placeholder), spread over a fixed number of mutexes (two orders may
// share one). The placeholder insert and every family's import of one order take the same lock.
class OrderLocks {
 public:
  using Guard = std::unique_lock<std::timed_mutex>;
  // Waits for the order's lock while `ctx` lives.
  core::Result<Guard> Lock(const core::Context& ctx, std::string_view platform, std::string_view order);

 private:
  static constexpr std::size_t kStripes = 64;
  std::array<std::timed_mutex, kStripes> mu_;
};

enum class FirstRow {
  kPlaceholder,  // STATUS "X", STATUSIFOOD NULL
  kCancelled,    // STATUS "R", STATUSIFOOD "CANCELLED"
};

enum class FirstRowOutcome {
  kWritten,
  kLive,      // a live row with the key exists (whatever its status): nothing written
  kArchived,  // the archive header table holds the order: nothing written
  kSold,      // an ERP sale (movimento or movimentoam) carries the order id: nothing written
};

// Writes the order's first row unless the order is known (see above). `key` says which rows are
// the order (iFood: any account); the row is written with IDCONTA the trimmed `acct` or
// "default", IDEVENTOPLATAFORMA `event`, ETAPA 1, NUMTENTATIVAS 0, SERVIDOR `servidor`.
// Errors: "od[<platform>] placeholder exists: ..." (the lookups), "od[<platform>] insert placeholder: ...".
core::Result<FirstRowOutcome> insertFirstRowIfUnknown(const core::Context& ctx, Executor& db, OrderLocks& locks,
                                                      std::string_view servidor, const OrderKey& key,
                                                      std::string_view acct, std::string_view event, FirstRow kind);

// The placeholder. An existing live row is success without change; an archived or sold order
// fails with ports::ErrOrderAlreadyImported ("pedido já importado: ..." naming which), which
// callers treat as the duplicate rule.
core::Result<void> insertPlaceholderIfAbsent(const core::Context& ctx, Executor& db, OrderLocks& locks,
                                             std::string_view servidor, const OrderKey& key, std::string_view acct,
                                             std::string_view event);

}  // namespace quintaro::mysql
