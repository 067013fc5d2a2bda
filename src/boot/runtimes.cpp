/*
 * Passes start, stop and reconcile calls on to the family runtimes and supplies the loaders that
 * read their accounts. Bootstrap and CloseAndWait both walk the list from InOrder, so that one
 * function fixes the order and drops empty slots for both. Reconciling picks a single slot by
 * platform code, while the loaders differ only in the query they hand to FallbackLoader.
 */
#include "boot/runtimes.hpp"

#include "adapters/mysql/loaders_accounts.hpp"

namespace quintaro::boot {

std::vector<platformruntime::RuntimePtr> Runtimes::InOrder() const {
  std::vector<platformruntime::RuntimePtr> out;
  // This order is the bootstrap, close and wait order. The result holds its own shared references,
  // so the runtimes stay alive while a caller walks it.
  for (const auto& rt : {od, ifood, aa, af, dd, dm}) {
    if (rt) out.push_back(rt);
  }
  return out;
}

void Runtimes::Bootstrap(const core::Context& ctx) const {
  for (const auto& rt : InOrder()) rt->Bootstrap(ctx);
}

void Runtimes::CloseAndWait(std::chrono::nanoseconds each) const {
  const auto all = InOrder();
  // Closing all before the first wait lets the runtimes wind down side by side. The limit applies
  // to each wait separately: six filled slots at 10 s can add up to 60 s.
  for (const auto& rt : all) rt->Close();
  for (const auto& rt : all) rt->Wait(each);
}

core::Result<void> AccountReconciler::Reconcile(const core::Context& ctx, std::string_view code) {
  platformruntime::RuntimePtr rt;
  if (code == domain::kPlatformDeliveryDireto) {
    rt = r_.dd;
  } else if (code == domain::kPlatformDeliveryMuch) {
    rt = r_.dm;
  } else if (code == domain::kPlatformIFood) {
    rt = r_.ifood;
  } else if (code == domain::kPlatformAnotaAi) {
    rt = r_.aa;
  } else if (code == domain::kPlatformAiqFome) {
    rt = r_.af;
  } else {
    // Codes are compared exactly, so "if" or " DD" with a leading space also ends here, and is
    // passed on unchanged.
    rt = r_.od;
  }
  if (!rt) return {};
  return rt->Reconcile(ctx, code);
}

void ReconcileAfterSettings(const platformruntime::RuntimePtr& rt, std::string_view family, std::string_view code) {
  if (!rt) return;
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kPanelReconcileTimeout);
  auto r = rt->Reconcile(ctx, code);
  // Releases the timeout on success and failure alike; the result is already complete by then.
  cancel();
  if (r) return;
  auto log = logging::WithComponent("boot");
  const std::string msg = std::string(family) + ": reconcile pós-settings";
  // This family serves several platform codes, so its prefix alone would not tell which one
  // failed.
  if (family == "od") {
    log.Warn(msg, {{"platform", code}, {"err", r.error()}});
  } else {
    log.Warn(msg, {{"err", r.error()}});
  }
}

namespace {

// The fixed platforms' loaders take no code.
template <class Cfg, class Row>
platformruntime::Loader<Cfg> fixedLoader(std::shared_ptr<mysql::Pool> pool, std::string family,
                                         core::Result<std::vector<Row>> (*read)(const core::Context&, mysql::Executor&,
                                                                                Cfg)) {
  // Drops the code, which these queries do not need, and passes false because the family name
  // already identifies the platform in the warning.
  return FallbackLoader<Cfg, Row>(std::move(pool), std::move(family), false,
                                  [read](const core::Context& ctx, mysql::Executor& db, std::string_view,
                                         const Cfg& base) { return read(ctx, db, base); });
}

}  // namespace

platformruntime::Loader<config::ODPlatformConfig> ODLoader(std::shared_ptr<mysql::Pool> pool) {
  // The code goes through to the query here, since one loader serves several platforms.
  return FallbackLoader<config::ODPlatformConfig, mysql::ODAccountConfig>(
      std::move(pool), "od", true,
      [](const core::Context& ctx, mysql::Executor& db, std::string_view code, const config::ODPlatformConfig& base) {
        return mysql::LoadODAccountConfigs(ctx, db, code, base);
      });
}
platformruntime::Loader<config::IFoodConfig> IFoodLoader(std::shared_ptr<mysql::Pool> pool) {
  // Cfg and Row are deduced from the query's signature, so the query must match the config type
  // this loader returns.
  return fixedLoader(std::move(pool), "ifood", &mysql::LoadIFoodAccountConfigs);
}
platformruntime::Loader<config::AnotaAiConfig> AnotaAiLoader(std::shared_ptr<mysql::Pool> pool) {
  return fixedLoader(std::move(pool), "aa", &mysql::LoadAnotaAiAccountConfigs);
}
platformruntime::Loader<config::AiqFomeConfig> AiqFomeLoader(std::shared_ptr<mysql::Pool> pool) {
  return fixedLoader(std::move(pool), "af", &mysql::LoadAiqFomeAccountConfigs);
}
platformruntime::Loader<config::DeliveryDiretoConfig> DeliveryDiretoLoader(std::shared_ptr<mysql::Pool> pool) {
  return fixedLoader(std::move(pool), "dd", &mysql::LoadDeliveryDiretoAccountConfigs);
}
platformruntime::Loader<config::DeliveryMuchConfig> DeliveryMuchLoader(std::shared_ptr<mysql::Pool> pool) {
  return fixedLoader(std::move(pool), "dm", &mysql::LoadDeliveryMuchAccountConfigs);
}

}  // namespace quintaro::boot
