/*
 * Connects Delivery Much to the shared platform runtime. The driver starts from the runtime's base
 * and gains functions that create an account's client, create the worker over that client and hand
 * changed credentials to it. The manager passes its loader and dependencies on to the common base.
 */
#include "platform/deliverymuchruntime/manager.hpp"

#include "platform/deliverymuch/provider.hpp"

namespace quintaro::deliverymuchruntime {

// The HTTP client factory and the settings are not carried over, since only the client's creation
// uses them.
deliverymuch::IngestDeps ToIngestDeps(const WorkerDeps& deps) {
  deliverymuch::IngestDeps out;
  out.Store = deps.Store;
  out.Importer = deps.Importer;
  out.AutoAccept = deps.AutoAccept;
  out.Hub = deps.Broadcaster;
  out.Health = deps.Health;
  out.Audit = deps.Audit;
  out.Clock = deps.Clock;
  out.MovSync = deps.MovSync;
  return out;
}

platformruntime::Driver<config::DeliveryMuchConfig, deliverymuch::Client> dmDriver(WorkerDeps deps) {
  auto d = platformruntime::BaseDriver<deliverymuch::Provider, config::DeliveryMuchConfig, deliverymuch::Client>(
      deps.Health);
  // The dependencies are captured by value because these functions run after dmDriver has
  // returned.
  d.NewClient = [deps](std::string_view account, const config::DeliveryMuchConfig& cfg) {
    deliverymuch::ClientOptions opts{.hc = deps.NewHTTPClient ? deps.NewHTTPClient() : nullptr, .clock = deps.Clock};
    return deliverymuch::NewClient(deps.Settings, account, cfg, std::move(opts));
  };
  // Without a store the account runs with its client and provider only. The account a worker
  // serves is its client's.
  d.NewWorker = [deps](const std::shared_ptr<deliverymuch::Client>& client,
                       std::string_view) -> platformruntime::WorkerPtr {
    // A pass dereferences the store when it is built, so no worker may exist without one.
    if (!deps.Store) return nullptr;
    return std::make_shared<platformruntime::ObjectWorker<deliverymuch::Worker>>(
        std::make_shared<deliverymuch::Worker>(client, ToIngestDeps(deps)));
  };
  // The existing client is updated in place, so a worker sharing it goes on with the new
  // configuration.
  d.SetCreds = [](const std::shared_ptr<deliverymuch::Client>& client, const config::DeliveryMuchConfig& cfg) {
    client->SetConfig(cfg);
  };
  return d;
}

Manager::Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
                 platformruntime::Loader<config::DeliveryMuchConfig> loader, WorkerDeps deps)
    : OneCodeManager(std::move(parent), std::move(reg), std::move(loader), std::move(deps), "deliverymuchruntime",
                     kCode) {}

}  // namespace quintaro::deliverymuchruntime
