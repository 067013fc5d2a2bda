#pragma once
// The placeholder header row (status "X") written the first time an order is seen, before its
// document is fetched. Two workers that see the same order at the same moment (a polling worker
// and a replay, say) must not leave two header rows: the insert itself carries the "no such row"
// condition, and callers in this process also wait on a lock of the order's key.
#include <array>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "adapters/mysql/pool.hpp"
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

// Writes the "X" row for (platform, account, order) unless one exists: IDCONTA the trimmed account
// or "default", IDEVENTOPLATAFORMA the event id, ETAPA 1, NUMTENTATIVAS 0, SERVIDOR `servidor`.
// An existing row (whatever its status) is success without change.
// Errors: "od[<platform>] placeholder exists: ..." (the lookup), "od[<platform>] insert placeholder: ...".
core::Result<void> insertPlaceholderIfAbsent(const core::Context& ctx, Executor& db, OrderLocks& locks,
                                             std::string_view servidor, std::string_view platform,
                                             std::string_view acct, std::string_view order, std::string_view event);

}  // namespace quintaro::mysql
