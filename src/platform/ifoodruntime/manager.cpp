/*
 * Fills in the callbacks by which the shared account runtime builds and updates what runs for an
 * iFood account. A client is made from the account's config first; the provider and the polling
 * worker are then built on that same client, so later credentials go to the client alone. The
 * callbacks carry their own copies of the dependencies and stay usable after ifoodDriver has
 * returned.
 */
#include "platform/ifoodruntime/manager.hpp"

#include "platform/ifood/provider.hpp"
#include "platform/ifood/worker.hpp"

namespace quintaro::ifoodruntime {

ifood::IngestDeps ToIngestDeps(const WorkerDeps& deps) {
  return ifood::IngestDeps{.Store = deps.Store,
                           .Importer = deps.Importer,
                           .AutoAccept = deps.AutoAccept,
                           .Hub = deps.Hub,
                           .Health = deps.Health,
                           .Audit = deps.Audit,
                           .Clock = deps.Clock};
}

platformruntime::Driver<config::IFoodConfig, ifood::Client> ifoodDriver(WorkerDeps deps) {
  platformruntime::Driver<config::IFoodConfig, ifood::Client> d;
  // Captures the health marker alone, as nothing else in the dependencies is needed to drop an
  // account.
  d.ForgetAccount = [health = deps.Health](std::string_view code, std::string_view account) {
    if (health) health->ForgetAccount(code, account);
  };
  d.NewClient = [deps](std::string_view account, const config::IFoodConfig& cfg) {
    ifood::ClientParts parts;
    parts.cfg = cfg;  // tokens inside start the live ones
    // A supplied factory runs once for each new client, so a test can put its own HTTP stack under
    // every account.
    parts.hc = deps.NewHTTPClient ? deps.NewHTTPClient() : httpx::NewMarketplaceClient();
    parts.store = deps.Settings;
    // The account arrives as a view, so the client's parts take an owning copy that can outlive
    // this call.
    parts.idconta = std::string(account);
    parts.clock = deps.Clock;
    return std::make_shared<ifood::Client>(std::move(parts));
  };
  d.NewProvider = [](const std::shared_ptr<ifood::Client>& client) -> ports::MarketplaceProviderPtr {
    return std::make_shared<ifood::Provider>(client);
  };
  // Without a store the account runs with its client and provider only. The account a worker
  // serves is its client's.
  d.NewWorker = [deps](const std::shared_ptr<ifood::Client>& client, std::string_view) -> platformruntime::WorkerPtr {
    if (!deps.Store) return nullptr;
    return std::make_shared<platformruntime::LoopWorker<ifood::Client, ifood::IngestDeps>>(client, ToIngestDeps(deps),
                                                                                          &ifood::RunIngestLoop);
  };
  // Works on the client already in use, so whoever shares that client keeps the same object.
  d.SetCreds = [](const std::shared_ptr<ifood::Client>& client, const config::IFoodConfig& cfg) {
    (void)client->SetCredentials(cfg);
  };
  return d;
}

Manager::Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
                 platformruntime::Loader<config::IFoodConfig> loader, WorkerDeps deps)
    : OneCodeManager(std::move(parent), std::move(reg), std::move(loader), std::move(deps), "ifoodruntime", kCode) {}

}  // namespace quintaro::ifoodruntime
