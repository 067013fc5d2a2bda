/*
 * Plugs the Open Delivery client, provider and worker into the generic account runtime. Each added
 * platform gets one driver, a set of callbacks holding its row and a copy of the dependencies,
 * through which clients, providers and workers are built and credentials replaced. Sessions flow
 * the other way: a client with a token sink hands each one over to be written to its account's
 * row. A worker can also be built on demand over the default account's client, apart from the
 * driver.
 */
#include "platform/odruntime/manager.hpp"

#include "logging/logger.hpp"
#include "platform/opendelivery/provider.hpp"

namespace quintaro::odruntime {

namespace {

// The running task of one account: the connector's own worker.
class loopWorker final : public platformruntime::Worker {
 public:
  explicit loopWorker(std::shared_ptr<opendelivery::Worker> w) : w_(std::move(w)) {}
  void RunIngestLoop(const core::Context& ctx) override { w_->RunIngestLoop(ctx); }

 private:
  std::shared_ptr<opendelivery::Worker> w_;
};

}  // namespace

// Tokens and NewHTTPClient are left out because they serve the building of a client, not the
// ingest pass. Hub is the one field whose name differs from its source.
opendelivery::IngestDeps ToIngestDeps(const WorkerDeps& deps) {
  opendelivery::IngestDeps d;
  d.Store = deps.Store;
  d.Importer = deps.Importer;
  d.AutoAccept = deps.AutoAccept;
  d.Hub = deps.Broadcaster;
  d.Health = deps.Health;
  d.Audit = deps.Audit;
  d.Clock = deps.Clock;
  d.MovSync = deps.MovSync;
  return d;
}

opendelivery::TokenSink tokenSink(std::shared_ptr<ports::OpenDeliveryTokenWriter> tokens, std::string code,
                                  std::string idconta) {
  // The closure owns the writer and its own copies of both strings, so it can outlive the call
  // that made it.
  return [tokens = std::move(tokens), code = std::move(code), idconta = std::move(idconta)](
             const core::Context& ctx, const std::string& access, const std::string& refresh,
             opendelivery::TimePoint expiry) {
    if (auto r = tokens->UpsertODAccountTokens(ctx, code, idconta, access, refresh, expiry); !r) {
      // The sink returns nothing, so the error ends here; the line carries the code, account and
      // error but neither token.
      logging::WithComponentCtx(ctx, "odruntime")
          .Warn("falha ao gravar a sessão da loja", {{"platform", code}, {"idconta", idconta}, {"err", r.error()}});
    }
  };
}

platformruntime::Driver<config::ODPlatformConfig, opendelivery::Client> odDriver(opendelivery::Spec spec,
                                                                                  WorkerDeps deps) {
  platformruntime::Driver<config::ODPlatformConfig, opendelivery::Client> d;
  d.ForgetAccount = [health = deps.Health](std::string_view code, std::string_view account) {
    if (health) health->ForgetAccount(code, account);
  };
  d.NewClient = [spec, deps](std::string_view account, const config::ODPlatformConfig& cfg) {
    std::shared_ptr<opendelivery::Client> client =
        opendelivery::NewClient(spec, opendelivery::CredentialsFrom(cfg),
                                {.clock = deps.Clock, .new_http = deps.NewHTTPClient});
    // Both conditions are needed: other rows have no store-level session to save, and without a
    // writer there is nowhere to save one.
    if (spec.OAuthShopLevelCode && deps.Tokens) {
      client->SetTokenSink(tokenSink(deps.Tokens, spec.Code, std::string(account)));
    }
    return client;
  };
  // The provider reports its client's row code, so the registry files it under its own platform.
  d.NewProvider = [](const std::shared_ptr<opendelivery::Client>& client) -> ports::MarketplaceProviderPtr {
    return std::make_shared<opendelivery::Provider>(client);
  };
  d.NewWorker = [deps](const std::shared_ptr<opendelivery::Client>& client,
                       std::string_view account) -> platformruntime::WorkerPtr {
    // The store is checked when a worker is asked for, so clients and providers are still built
    // without one.
    if (!deps.Store) return nullptr;
    return std::make_shared<loopWorker>(
        std::make_shared<opendelivery::Worker>(client, std::string(account), ToIngestDeps(deps)));
  };
  d.SetCreds = [](const std::shared_ptr<opendelivery::Client>& client, const config::ODPlatformConfig& cfg) {
    // Credentials are replaced inside the existing client, so whoever already holds the pointer
    // works with the new ones.
    client->SetCreds(opendelivery::CredentialsFrom(cfg));
  };
  return d;
}

Manager::Manager(core::Context parent, std::shared_ptr<platform::Registry> reg,
                 platformruntime::Loader<config::ODPlatformConfig> loader, WorkerDeps deps)
    : FamilyManager(std::move(parent), std::move(reg), std::move(loader), std::move(deps), "odruntime") {}

void Manager::AddPlatform(opendelivery::Spec spec, config::ODPlatformConfig base) {
  // The code is copied out first: spec is moved in the call below, and the order in which
  // arguments are evaluated is not fixed.
  std::string code = spec.Code;
  inner_.AddPlatform(std::move(code), std::move(base), odDriver(std::move(spec), deps_));
}

std::shared_ptr<opendelivery::Worker> Manager::DefaultWorker(std::string_view code) const {
  auto def = inner_.Default(code);
  if (!def.client) return nullptr;
  return std::make_shared<opendelivery::Worker>(def.client, def.idconta, ToIngestDeps(deps_));
}

}  // namespace quintaro::odruntime
