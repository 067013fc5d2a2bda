#pragma once
// What every family's account runtime would otherwise write again: the manager that forwards the
// runtime's operations to the generic Manager and keeps the family's worker dependencies (and, for
// a family of one platform code, offers them without the code), and the worker that runs the
// family's ingest loop over one account's client.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platformruntime/manager.hpp"
#include "ports/platform_health.hpp"

namespace quintaro::platformruntime {

// One account's polling task: the family's RunIngestLoop over the account's client.
template <class ClientT, class IngestDepsT>
class LoopWorker final : public Worker {
 public:
  using Loop = void (*)(const core::Context&, const std::shared_ptr<ClientT>&, const IngestDepsT&);
  LoopWorker(std::shared_ptr<ClientT> client, IngestDepsT deps, Loop loop)
      : client_(std::move(client)), deps_(std::move(deps)), loop_(loop) {}
  void RunIngestLoop(const core::Context& ctx) override { loop_(ctx, client_, deps_); }

 private:
  std::shared_ptr<ClientT> client_;
  IngestDepsT deps_;
  Loop loop_;
};

// One account's polling task held by the connector's own worker object.
template <class W>
class ObjectWorker final : public Worker {
 public:
  explicit ObjectWorker(std::shared_ptr<W> w) : w_(std::move(w)) {}
  void RunIngestLoop(const core::Context& ctx) override { w_->RunIngestLoop(ctx); }

 private:
  std::shared_ptr<W> w_;
};

// A kit ingest pass's fields from a family's WorkerDeps, the family's broadcaster as its hub.
template <class IngestDepsT, class WorkerDepsT>
IngestDepsT KitIngestDeps(const WorkerDepsT& d) {
  return IngestDepsT{.Store = d.Store,
                     .Importer = d.Importer,
                     .AutoAccept = d.AutoAccept,
                     .Hub = d.Broadcaster,
                     .Health = d.Health,
                     .Audit = d.Audit,
                     .Clock = d.Clock};
}

// The Driver slots every family fills alike: a removed account leaves the health tracker (when
// there is one) and each account's provider is the connector's own over its client.
template <class ProviderT, class Cfg, class ClientT>
Driver<Cfg, ClientT> BaseDriver(std::shared_ptr<ports::HealthMarker> health) {
  Driver<Cfg, ClientT> d;
  d.ForgetAccount = [health = std::move(health)](std::string_view code, std::string_view account) {
    if (health) health->ForgetAccount(code, account);
  };
  d.NewProvider = [](const std::shared_ptr<ClientT>& client) -> ports::MarketplaceProviderPtr {
    return std::make_shared<ProviderT>(client);
  };
  return d;
}

// A family's runtime: the generic Manager behind the Runtime interface, with the dependencies the
// family builds its clients and workers from.
template <class Cfg, class ClientT, class WorkerDepsT>
class FamilyManager : public Runtime {
 public:
  using Inner = Manager<Cfg, ClientT>;

  FamilyManager(core::Context parent, std::shared_ptr<platform::Registry> reg, Loader<Cfg> loader, WorkerDepsT deps,
                std::string component)
      : deps_(std::move(deps)), inner_(std::move(parent), std::move(reg), std::move(loader), std::move(component)) {}

  void Bootstrap(const core::Context& ctx) override { inner_.Bootstrap(ctx); }
  // Success, with nothing done, for a code the family does not serve.
  core::Result<void> Reconcile(const core::Context& ctx, std::string_view code) override {
    return inner_.Reconcile(ctx, code);
  }
  void Close() override { inner_.Close(); }
  bool Wait(std::chrono::nanoseconds timeout) override { return inner_.Wait(timeout); }

  // The live account's client (surrounding blanks ignored); null when the account is not live.
  std::shared_ptr<ClientT> Client(std::string_view code, std::string_view idconta) const {
    return inner_.Client(code, idconta);
  }
  std::shared_ptr<ClientT> DefaultClient(std::string_view code) const { return inner_.DefaultClient(code); }

  const WorkerDepsT& Deps() const { return deps_; }

 protected:
  const WorkerDepsT deps_;
  Inner inner_;
};

// A family with one platform code: the runtime's operations without the code, and the platform
// added with the driver `MakeDriver` builds from the family's dependencies.
template <class Cfg, class ClientT, class WorkerDepsT, Driver<Cfg, ClientT> (*MakeDriver)(WorkerDepsT)>
class OneCodeManager : public FamilyManager<Cfg, ClientT, WorkerDepsT> {
  using Base = FamilyManager<Cfg, ClientT, WorkerDepsT>;

 public:
  OneCodeManager(core::Context parent, std::shared_ptr<platform::Registry> reg, Loader<Cfg> loader, WorkerDepsT deps,
                 std::string component, std::string_view code)
      : Base(std::move(parent), std::move(reg), std::move(loader), std::move(deps), std::move(component)),
        code_(code) {}

  void AddPlatform(Cfg base) { this->inner_.AddPlatform(code_, std::move(base), MakeDriver(this->deps_)); }
  using Base::Reconcile;
  // The family's accounts.
  core::Result<void> Reconcile(const core::Context& ctx) { return this->inner_.Reconcile(ctx, code_); }
  std::shared_ptr<ClientT> DefaultClient() const { return this->inner_.DefaultClient(code_); }
  // The live account's client (surrounding blanks ignored); null when the account is not live.
  std::shared_ptr<ClientT> Client(std::string_view idconta) const { return this->inner_.Client(code_, idconta); }

 private:
  const std::string code_;
};

}  // namespace quintaro::platformruntime
