/*
 * Plugs the aiqfome connector into the shared account runtime. `afDriver` starts from the common
 * driver and fills in three hooks: how to make a client, how to make its polling worker, and how
 * to hand new settings to a live client. `Manager` adds no behaviour of its own and passes its
 * parts on with the platform code.
 */
#include "platform/aiqfomeruntime/manager.hpp"

#include "platform/aiqfome/provider.hpp"

namespace quintaro::aiqfomeruntime {

aiqfome::IngestDeps ToIngestDeps(const WorkerDeps& deps) {
  return platformruntime::KitIngestDeps<aiqfome::IngestDeps>(deps);
}

platformruntime::Driver<config::AiqFomeConfig, aiqfome::Client> afDriver(WorkerDeps deps) {
  auto d = platformruntime::BaseDriver<aiqfome::Provider, config::AiqFomeConfig, aiqfome::Client>(
      deps.Health);
  // Without seams the parts are the connector's own defaults.
  d.NewClient = [deps](std::string_view account, const config::AiqFomeConfig& cfg) {
    return std::make_shared<aiqfome::Client>(aiqfome::ClientParts{
        .idconta = std::string(account),
        .cfg = cfg,
        .hc = deps.NewHTTPClient ? deps.NewHTTPClient() : nullptr,
        .clock = deps.Clock});
  };
  // Without a store the account runs with its client and provider only. The account a worker
  // serves is its client's.
  d.NewWorker = [deps](const std::shared_ptr<aiqfome::Client>& client,
                       std::string_view) -> platformruntime::WorkerPtr {
    if (!deps.Store) return nullptr;
    return std::make_shared<platformruntime::LoopWorker<aiqfome::Client, aiqfome::IngestDeps>>(
        client, ToIngestDeps(deps), &aiqfome::RunIngestLoop);
  };
  // Changes the settings in place, so a worker holding this client goes on with the same object.
  d.SetCreds = [](const std::shared_ptr<aiqfome::Client>& client, const config::AiqFomeConfig& cfg) {
    client->SetConfig(cfg);
  };
  return d;
}

Manager::Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
                 platformruntime::Loader<config::AiqFomeConfig> loader, WorkerDeps deps)
    : OneCodeManager(std::move(parent), std::move(reg), std::move(loader), std::move(deps), "aiqfomeruntime", kCode) {}

}  // namespace quintaro::aiqfomeruntime
