/*
 * Waits for a database pool, then offers the schema and data steps run on it. Both WaitForDB
 * overloads share one retry loop and differ only in what they pass to Pool::Open. The result of
 * RunSchemaSteps tells the caller whether the first-start migrations are due.
 */
#include "adapters/mysql/startup.hpp"

#include "adapters/mysql/migrations.hpp"
#include "adapters/mysql/schema.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

template <class OpenFn>
std::shared_ptr<Pool> wait_for(const core::Context& ctx, std::chrono::nanoseconds retry, OpenFn open) {
  const auto log = logging::WithComponent("boot");
  for (;;) {
    // Checked before the first attempt as well, so a context that has already ended opens nothing.
    if (ctx.Done()) return nullptr;
    auto pool = open();
    if (pool) return *pool;
    log.Warn("mysql indisponível — nova tentativa em 5s", {{"err", pool.error()}, {"code", "DB_UNAVAILABLE"}});
    // A false return is taken as the context's end, which cuts the wait short.
    if (!ctx.SleepFor(retry)) return nullptr;
  }
}

}  // namespace

std::shared_ptr<Pool> WaitForDB(const core::Context& ctx, std::string_view dsn, std::chrono::nanoseconds retry) {
  return wait_for(ctx, retry, [&] { return Pool::Open(dsn); });
}

std::shared_ptr<Pool> WaitForDB(const core::Context& ctx, const ConnParams& params, std::chrono::nanoseconds retry) {
  return wait_for(ctx, retry, [&] { return Pool::Open(params); });
}

bool RunSchemaSteps(const core::Context& ctx, Executor& db) {
  EnsureIFoodColumns(ctx, db);
  EnsureAuditLogColumns(ctx, db);
  // Probed before EnsureMultiStoreSchema, so the answer describes the database as it was found.
  const bool existed = tableExists(ctx, db, "configplataformaloja");
  EnsureMultiStoreSchema(ctx, db);
  return !existed;
}

void RunFirstStartMigrations(const core::Context& ctx, Executor& db) {
  SeedDefaultAccounts(ctx, db);
  SeedIFoodStoresFromConfigPlataformas(ctx, db);
  SeedAnotaAiFromConfigPlataformas(ctx, db);
  SeedDeliveryMuchFromConfigPlataformas(ctx, db);
  SeedDeliveryInboxFromConfigPlataformas(ctx, db);
  SeedWideStoreIDsFromConfigPlataformas(ctx, db);
}

void RunEveryStartCleanups(const core::Context& ctx, Executor& db) {
  BackfillDefaultIDConta(ctx, db);
  CleanupOrphanPlatformRows(ctx, db);
}

}  // namespace quintaro::mysql
