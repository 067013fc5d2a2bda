#include "platform/ifoodruntime/manager.hpp"

#include "platform/ifood/provider.hpp"

namespace quintaro::ifoodruntime {

platformruntime::Driver<config::IFoodConfig, ifood::Client> ifoodDriver(WorkerDeps deps) {
  platformruntime::Driver<config::IFoodConfig, ifood::Client> d;
  d.ForgetAccount = [health = deps.Health](std::string_view code, std::string_view account) {
    if (health) health->ForgetAccount(code, account);
  };
  d.NewClient = [deps](std::string_view account, const config::IFoodConfig& cfg) {
    ifood::ClientParts parts;
    parts.cfg = cfg;  // tokens inside start the live ones
    parts.hc = deps.NewHTTPClient ? deps.NewHTTPClient() : httpx::NewMarketplaceClient();
    parts.store = deps.Settings;
    parts.idconta = std::string(account);
    parts.clock = deps.Clock;
    return std::make_shared<ifood::Client>(std::move(parts));
  };
  d.NewProvider = [](const std::shared_ptr<ifood::Client>& client) -> ports::MarketplaceProviderPtr {
    return std::make_shared<ifood::Provider>(client);
  };
  // No polling worker yet: every account runs with its client and provider only.
  d.NewWorker = nullptr;
  d.SetCreds = [](const std::shared_ptr<ifood::Client>& client, const config::IFoodConfig& cfg) {
    (void)client->SetCredentials(cfg);
  };
  return d;
}

Manager::Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
                 platformruntime::Loader<config::IFoodConfig> loader, WorkerDeps deps)
    : deps_(std::move(deps)), inner_(std::move(parent), std::move(reg), std::move(loader), "ifoodruntime") {}

void Manager::AddPlatform(config::IFoodConfig base) { inner_.AddPlatform(std::string(kCode), std::move(base), ifoodDriver(deps_)); }

core::Result<void> Manager::Reconcile(const core::Context& ctx, std::string_view code) {
  return inner_.Reconcile(ctx, code);
}

}  // namespace quintaro::ifoodruntime
