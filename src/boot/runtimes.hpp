#pragma once
// The account runtimes as the composition root wires them: the six family slots in their fixed
// order, the loaders through which each reads its stored accounts, the reconcile callback of the
// settings panels and the reconciler behind the local API's account routes.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/httpapi/deps.hpp"
#include "adapters/mysql/pool.hpp"
#include "config/platform_configs.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/platformruntime/manager.hpp"

namespace quintaro::boot {

// One slot per family, in the order they are bootstrapped, closed and waited for. A family not
// built yet leaves its slot empty and is skipped.
struct Runtimes {
  platformruntime::RuntimePtr od, ifood, aa, af, dd, dm;

  // The filled slots in order: Open Delivery, iFood, Anota AI, aiqfome, Delivery Direto,
  // Delivery Much.
  std::vector<platformruntime::RuntimePtr> InOrder() const;
  void Bootstrap(const core::Context& ctx) const;
  // Closes every runtime, then waits for each in turn.
  void CloseAndWait(std::chrono::nanoseconds each) const;
};

inline constexpr auto kRuntimeWait = std::chrono::seconds(10);
inline constexpr auto kPanelReconcileTimeout = std::chrono::seconds(20);

// The local API's reconciler: "DD", "DM", "IF", "AA" and "AF" (exactly so) go to their family,
// every other code to Open Delivery, which ignores a code it does not serve. A family whose slot
// is empty answers success, as an unknown code does.
class AccountReconciler final : public httpapi::AccountReconciler {
 public:
  explicit AccountReconciler(Runtimes r) : r_(std::move(r)) {}
  core::Result<void> Reconcile(const core::Context& ctx, std::string_view code) override;

 private:
  Runtimes r_;
};

// What a settings panel calls after it stored a change: a reconcile of `code` under a fresh 20 s
// context of its own (not the run context, so a change still applies while the backend stops);
// a failure is logged as "<family>: reconcile pós-settings" and not passed on.
void ReconcileAfterSettings(const platformruntime::RuntimePtr& rt, std::string_view family, std::string_view code);

// The account loaders, one per family. With a pool they read the stored accounts; the first read
// of a code that fails logs "<family>: carregar contas — usando conta default" and runs the single
// account "default" on the base configuration, while a later failure is returned, so the live
// accounts keep running. Without a pool: the account "default" on the base, silently.
platformruntime::Loader<config::ODPlatformConfig> ODLoader(std::shared_ptr<mysql::Pool> pool);
platformruntime::Loader<config::IFoodConfig> IFoodLoader(std::shared_ptr<mysql::Pool> pool);
platformruntime::Loader<config::AnotaAiConfig> AnotaAiLoader(std::shared_ptr<mysql::Pool> pool);
platformruntime::Loader<config::AiqFomeConfig> AiqFomeLoader(std::shared_ptr<mysql::Pool> pool);
platformruntime::Loader<config::DeliveryDiretoConfig> DeliveryDiretoLoader(std::shared_ptr<mysql::Pool> pool);
platformruntime::Loader<config::DeliveryMuchConfig> DeliveryMuchLoader(std::shared_ptr<mysql::Pool> pool);

// The wrapper behind those loaders: `read` gives the stored accounts (records with IDConta and
// Cfg), `family` is the log prefix ("ifood", "od", ...); Open Delivery's warning also names the
// platform.
template <class Cfg, class Row>
platformruntime::Loader<Cfg> FallbackLoader(
    std::shared_ptr<mysql::Executor> db, std::string family, bool with_platform,
    std::function<core::Result<std::vector<Row>>(const core::Context&, mysql::Executor&, std::string_view, const Cfg&)>
        read);

}  // namespace quintaro::boot

#include "boot/runtimes_impl.hpp"
