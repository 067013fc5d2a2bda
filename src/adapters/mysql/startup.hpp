#pragma once
// What the start-up runs against the ERP database, in this order:
//
//   auto pool = WaitForDB(ctx, cfg.DatabaseDSN);          // nullptr: ctx ended first
//   auto repaired = RepairCrashedTables(ctx, *pool);       // repair.hpp
//   ... build the order store ...
//   const bool first_start = RunSchemaSteps(ctx, *pool);
//   if (first_start) RunFirstStartMigrations(ctx, *pool);
//   ... EnsureDefaultPaymentTypes (order store) ...
//   RunEveryStartCleanups(ctx, *pool);
#include <chrono>
#include <memory>
#include <string_view>

#include "adapters/mysql/dsn.hpp"
#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"

namespace quintaro::mysql {

inline constexpr std::chrono::seconds kWaitForDBRetry{5};

// Opens the pool, retrying every `retry` (logging "mysql indisponível — nova tentativa em 5s" with
// code "DB_UNAVAILABLE") for as long as it takes; nullptr once `ctx` has ended.
std::shared_ptr<Pool> WaitForDB(const core::Context& ctx, std::string_view dsn,
                                std::chrono::nanoseconds retry = kWaitForDBRetry);
std::shared_ptr<Pool> WaitForDB(const core::Context& ctx, const ConnParams& params,
                                std::chrono::nanoseconds retry = kWaitForDBRetry);

// EnsureIFoodColumns, EnsureAuditLogColumns, the probe of configplataformaloja, then
// EnsureMultiStoreSchema. True when configplataformaloja did not exist before (a failed probe
// counts as missing): the first start on this database.
bool RunSchemaSteps(const core::Context& ctx, Executor& db);

// The six migrations of legacy settings, in order; only on the first start.
void RunFirstStartMigrations(const core::Context& ctx, Executor& db);

// BackfillDefaultIDConta and CleanupOrphanPlatformRows; at every start, after the default payment
// types.
void RunEveryStartCleanups(const core::Context& ctx, Executor& db);

}  // namespace quintaro::mysql
