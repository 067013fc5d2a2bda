#pragma once
// The backend's objects as the local API's narrow interfaces (the API builds before the order core
// and the connectors, and knows only its own interfaces).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/httpapi/deps.hpp"
#include "app/order_actions.hpp"
#include "app/provider_registry.hpp"

namespace quintaro::mysql {
class Pool;
}
namespace quintaro::app {
class Replayer;
class Updater;
}  // namespace quintaro::app
namespace quintaro::ifood {
class Client;
}
namespace quintaro::ifoodruntime {
class Manager;
}
namespace quintaro::odruntime {
class Manager;
}

namespace quintaro::boot {

class ApiOrderActions final : public httpapi::OrderActions {
 public:
  explicit ApiOrderActions(std::shared_ptr<app::OrderActions> o) : o_(std::move(o)) {}
  core::Result<void> RequestERPImport(const core::Context& ctx, std::int64_t cod) override {
    return o_->RequestERPImport(ctx, cod);
  }
  core::Result<void> ImportArchivedOrder(const core::Context& ctx, std::int64_t cod) override {
    return o_->ImportArchivedOrder(ctx, cod);
  }
  core::Result<void> SetOrderStatusByCOD(const core::Context& ctx, std::int64_t cod,
                                         std::string_view status) override {
    return o_->SetOrderStatusByCOD(ctx, cod, status);
  }

 private:
  std::shared_ptr<app::OrderActions> o_;
};

class ApiProviderCodes final : public httpapi::ProviderCodes {
 public:
  explicit ApiProviderCodes(std::shared_ptr<app::RegisteredPlatforms> r) : r_(std::move(r)) {}
  std::vector<std::string> RegisteredCodes() const override { return r_->RegisteredCodes(); }

 private:
  std::shared_ptr<app::RegisteredPlatforms> r_;
};

// Each gives nullptr for a null object.
std::shared_ptr<httpapi::Database> NewAPIDatabase(std::shared_ptr<mysql::Pool> pool);
std::shared_ptr<httpapi::RawOrderReplayer> NewAPIReplayer(std::shared_ptr<app::Replayer> r);
std::shared_ptr<httpapi::UpdateControl> NewAPIUpdater(std::shared_ptr<app::Updater> u);
std::shared_ptr<httpapi::IFoodAccountClient> NewAPIIFoodClient(std::shared_ptr<ifood::Client> c);

// The client a route was given, when it came from NewAPIIFoodClient; nullptr otherwise.
std::shared_ptr<ifood::Client> NativeIFoodClient(httpapi::IFoodAccountClient& c);

// The runtime's default client and the client of a live account ("" is "default").
struct APIIFoodClients {
  std::function<std::shared_ptr<httpapi::IFoodAccountClient>()> byDefault;
  std::function<std::shared_ptr<httpapi::IFoodAccountClient>(std::string_view idconta)> byConta;
};
APIIFoodClients NewAPIIFoodClients(std::shared_ptr<ifoodruntime::Manager> rt);

// One pass of the iFood worker with the runtime's store, importer, auto-accept switch (read at each
// use), hub, health tracker and audit; empty when the runtime has no order store.
httpapi::IFoodIngestOnce NewAPIIFoodIngest(const std::shared_ptr<ifoodruntime::Manager>& rt);

// The Open Delivery runtime as the one-pass ingest route sees it: the default account's client
// (its readiness) and a fresh worker over it, given only when the runtime has an order store.
std::shared_ptr<httpapi::VovAzuvivizAccess> NewAPIOpenDelivery(std::shared_ptr<odruntime::Manager> rt);

}  // namespace quintaro::boot
