#pragma once
// Start-up's wait for the ERP database: open the pool, retry every 5 s without limit.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::boot {

inline constexpr auto kDBRetry = std::chrono::seconds(5);

// The pool when it opened, nullptr when `ctx` ended first. Every failure logs WARN
// "mysql indisponível — nova tentativa em 5s" (component boot, code DB_UNAVAILABLE).
template <class Pool>
std::shared_ptr<Pool> waitForDB(const core::Context& ctx, const std::string& dsn,
                                const std::function<core::Result<std::shared_ptr<Pool>>(const std::string&)>& open,
                                std::chrono::nanoseconds retry = kDBRetry);

void logDBUnavailable(const core::Error& err);

template <class Pool>
std::shared_ptr<Pool> waitForDB(const core::Context& ctx, const std::string& dsn,
                                const std::function<core::Result<std::shared_ptr<Pool>>(const std::string&)>& open,
                                std::chrono::nanoseconds retry) {
  for (;;) {
    if (ctx.Done()) return nullptr;
    auto pool = open(dsn);
    if (pool) return *pool;
    logDBUnavailable(pool.error());
    if (!ctx.SleepFor(retry)) return nullptr;
  }
}

}  // namespace quintaro::boot
