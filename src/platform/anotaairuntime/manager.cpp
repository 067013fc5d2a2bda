#include "platform/anotaairuntime/manager.hpp"

#include "platform/anotaai/provider.hpp"

namespace quintaro::anotaairuntime {

anotaai::IngestDeps ToIngestDeps(const WorkerDeps& deps) {
  return platformruntime::KitIngestDeps<anotaai::IngestDeps>(deps);
}

platformruntime::Driver<config::AnotaAiConfig, anotaai::Client> aaDriver(WorkerDeps deps) {
  auto d = platformruntime::BaseDriver<anotaai::Provider, config::AnotaAiConfig, anotaai::Client>(deps.Health);
  // Without seams the parts are the connector's own defaults.
  d.NewClient = [deps](std::string_view account, const config::AnotaAiConfig& cfg) {
    return anotaai::NewClient(account, cfg,
                              anotaai::ClientOptions{.hc = deps.NewHTTPClient ? deps.NewHTTPClient() : nullptr,
                                                     .clock = deps.Clock});
  };
  // Without a store the account runs with its client and provider only. The account a worker
  // serves is its client's.
  d.NewWorker = [deps](const std::shared_ptr<anotaai::Client>& client,
                       std::string_view) -> platformruntime::WorkerPtr {
    if (!deps.Store) return nullptr;
    return std::make_shared<aaWorker>(client, deps);
  };
  d.SetCreds = [](const std::shared_ptr<anotaai::Client>& client, const config::AnotaAiConfig& cfg) {
    client->SetConfig(cfg);
  };
  return d;
}

Manager::Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
                 platformruntime::Loader<config::AnotaAiConfig> loader, WorkerDeps deps)
    : OneCodeManager(std::move(parent), std::move(reg), std::move(loader), std::move(deps), "anotaairuntime", kCode) {}

}  // namespace quintaro::anotaairuntime
