/*
 * Supplies what is particular to Delivery Direto in the account runtime: how an account's client
 * and worker are built, and how new settings reach a live client. The two factory functions
 * capture their own copies of the dependencies, so they stay usable after `ddDriver` returns. The
 * worker is built from the client made before it.
 */
#include "platform/deliverydiretoruntime/manager.hpp"

#include "platform/deliverydireto/provider.hpp"

namespace quintaro::deliverydiretoruntime {

// Settings and NewHTTPClient are left out: both go into the client, which the worker receives
// ready-made.
deliverydireto::IngestDeps ToIngestDeps(const WorkerDeps& deps) {
  deliverydireto::IngestDeps out;
  out.Store = deps.Store;
  out.Importer = deps.Importer;
  out.AutoAccept = deps.AutoAccept;
  out.Health = deps.Health;
  out.Audit = deps.Audit;
  out.Clock = deps.Clock;
  out.MovSync = deps.MovSync;
  return out;
}

platformruntime::Driver<config::DeliveryDiretoConfig, deliverydireto::Client> ddDriver(WorkerDeps deps) {
  auto d = platformruntime::BaseDriver<deliverydireto::Provider, config::DeliveryDiretoConfig, deliverydireto::Client>(
      deps.Health);
  d.NewClient = [deps](std::string_view account, const config::DeliveryDiretoConfig& cfg) {
    deliverydireto::ClientOptions opts;
    opts.clock = deps.Clock;
    if (deps.NewHTTPClient) {
      opts.hc = deps.NewHTTPClient();
      // One client fills both roles, so a replacement also takes the calls meant for the
      // rate-limited one. Without a factory both stay unset.
      opts.hc_rate_limited = opts.hc;
    }
    return deliverydireto::NewClient(account, deps.Settings, cfg, std::move(opts));
  };
  // Without a store the account runs with its client and provider only. The account a worker
  // serves is its client's.
  d.NewWorker = [deps](const std::shared_ptr<deliverydireto::Client>& client,
                       std::string_view) -> platformruntime::WorkerPtr {
    if (!deps.Store) return nullptr;
    return std::make_shared<platformruntime::ObjectWorker<deliverydireto::Worker>>(
        std::make_shared<deliverydireto::Worker>(client, client->IDConta(), ToIngestDeps(deps)));
  };
  d.SetCreds = [](const std::shared_ptr<deliverydireto::Client>& client, const config::DeliveryDiretoConfig& cfg) {
    (void)client->SetConfig(cfg);
  };
  return d;
}

Manager::Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
                 platformruntime::Loader<config::DeliveryDiretoConfig> loader, WorkerDeps deps)
    : OneCodeManager(std::move(parent), std::move(reg), std::move(loader), std::move(deps), "deliverydiretoruntime",
                     kCode) {}

}  // namespace quintaro::deliverydiretoruntime
