/*
 * Wraps the backend's shared objects in small views that implement the local API's interfaces,
 * mostly by forwarding each call. The factory functions turn a null object into a null view, so
 * the views themselves call through their pointers unchecked. Each view shares ownership of what
 * it wraps, which keeps that object alive while a route holds the view. For iFood the wrapping can
 * also be undone: the ingest pass gets the native client back from the view it is handed.
 */
#include "boot/api_adapters.hpp"

#include "adapters/mysql/pool.hpp"
#include "app/replayer.hpp"
#include "app/updater.hpp"
#include "platform/ifood/client.hpp"
#include "platform/ifood/worker.hpp"
#include "platform/ifoodruntime/manager.hpp"
#include "platform/odruntime/manager.hpp"

namespace quintaro::boot {

namespace {

class PoolDatabase final : public httpapi::Database {
 public:
  explicit PoolDatabase(std::shared_ptr<mysql::Pool> p) : p_(std::move(p)) {}
  core::Result<void> PingContext(const core::Context& ctx) override { return p_->PingContext(ctx); }
  core::Result<void> ExecContext(const core::Context& ctx, std::string_view sql) override {
    auto r = p_->Exec(ctx, sql);
    // The interface reports only success or an error, so the value of a successful Exec is
    // dropped.
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  std::shared_ptr<mysql::Pool> p_;
};

class ReplayerView final : public httpapi::RawOrderReplayer {
 public:
  explicit ReplayerView(std::shared_ptr<app::Replayer> r) : r_(std::move(r)) {}
  domain::ReplayResult Replay(const core::Context& ctx, std::string_view platform, std::string_view order,
                              std::string_view raw) override {
    return r_->Replay(ctx, platform, order, raw);
  }
  // Repacks the replayer's answer into the API's own ManualImport; got is a local copy, so its
  // order id and result can be moved out.
  ManualImport ImportManual(const core::Context& ctx, std::string_view platform, std::string_view raw) override {
    auto got = r_->ImportManual(ctx, platform, raw);
    return ManualImport{std::move(got.OrderID), std::move(got.Result)};
  }

 private:
  std::shared_ptr<app::Replayer> r_;
};

class UpdaterView final : public httpapi::UpdateControl {
 public:
  explicit UpdaterView(std::shared_ptr<app::Updater> u) : u_(std::move(u)) {}
  // Takes a new snapshot on each call and converts it to JSON here, so the API needs no knowledge
  // of the updater's own type.
  core::OrderedJson Snapshot() const override { return u_->Snapshot().ToJSON(); }
  core::Result<void> Install() override { return u_->Install(); }

 private:
  std::shared_ptr<app::Updater> u_;
};

class IFoodClientView final : public httpapi::IFoodAccountClient {
 public:
  explicit IFoodClientView(std::shared_ptr<ifood::Client> c) : c_(std::move(c)) {}
  // Not part of the API interface: NativeIFoodClient uses it to get the wrapped client back. The
  // reference lives only as long as the view, so copy the pointer to keep the client longer.
  const std::shared_ptr<ifood::Client>& Native() const { return c_; }

  bool Ready() const override { return c_->Ready(); }
  core::Result<domain::UserCodeResponse> RequestUserCode(const core::Context& ctx,
                                                         std::string_view client_id) override {
    return c_->RequestUserCode(ctx, client_id);
  }
  core::Result<void> CompleteLink(const core::Context& ctx, std::string_view code) override {
    return c_->CompleteLink(ctx, code);
  }
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view id) override {
    return c_->ConfirmOrder(ctx, id);
  }
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view id) override {
    return c_->DispatchOrder(ctx, id);
  }
  core::Result<void> ReadyToPickup(const core::Context& ctx, std::string_view id) override {
    return c_->ReadyToPickup(ctx, id);
  }
  core::Result<void> RequestCancellation(const core::Context& ctx, std::string_view id, std::string_view reason,
                                         std::string_view code) override {
    return c_->RequestCancellation(ctx, id, reason, code);
  }
  core::Result<void> AcceptCancellation(const core::Context& ctx, std::string_view id) override {
    return c_->AcceptCancellation(ctx, id);
  }
  core::Result<void> DenyCancellation(const core::Context& ctx, std::string_view id) override {
    return c_->DenyCancellation(ctx, id);
  }

 private:
  std::shared_ptr<ifood::Client> c_;
};

}  // namespace

std::shared_ptr<httpapi::Database> NewAPIDatabase(std::shared_ptr<mysql::Pool> pool) {
  // The null check has to happen here, because PoolDatabase dereferences the pool without testing
  // it. The other factories follow the same rule.
  return pool ? std::make_shared<PoolDatabase>(std::move(pool)) : nullptr;
}

std::shared_ptr<httpapi::RawOrderReplayer> NewAPIReplayer(std::shared_ptr<app::Replayer> r) {
  return r ? std::make_shared<ReplayerView>(std::move(r)) : nullptr;
}

std::shared_ptr<httpapi::UpdateControl> NewAPIUpdater(std::shared_ptr<app::Updater> u) {
  return u ? std::make_shared<UpdaterView>(std::move(u)) : nullptr;
}

std::shared_ptr<httpapi::IFoodAccountClient> NewAPIIFoodClient(std::shared_ptr<ifood::Client> c) {
  return c ? std::make_shared<IFoodClientView>(std::move(c)) : nullptr;
}

std::shared_ptr<ifood::Client> NativeIFoodClient(httpapi::IFoodAccountClient& c) {
  // Casting a pointer rather than a reference makes another implementation of the interface come
  // out as nullptr instead of throwing std::bad_cast.
  auto* view = dynamic_cast<IFoodClientView*>(&c);
  return view ? view->Native() : nullptr;
}

APIIFoodClients NewAPIIFoodClients(std::shared_ptr<ifoodruntime::Manager> rt) {
  // Both functions are left empty without a manager; calling an empty std::function throws
  // std::bad_function_call, so a caller must test them first.
  if (!rt) return {};
  return APIIFoodClients{
      .byDefault = [rt] { return NewAPIIFoodClient(rt->DefaultClient()); },
      .byConta = [rt](std::string_view idconta) { return NewAPIIFoodClient(rt->Client(idconta)); },
  };
}

httpapi::IFoodIngestOnce NewAPIIFoodIngest(const std::shared_ptr<ifoodruntime::Manager>& rt) {
  if (!rt || !rt->Deps().Store) return {};
  // The dependencies are built once, when the route is set up, and copied into the lambda; the
  // lambda does not hold the manager itself.
  auto deps = ifoodruntime::ToIngestDeps(rt->Deps());
  return [deps](const core::Context& ctx, httpapi::IFoodAccountClient& client) {
    // A client that is not an IFoodClientView makes the pass do nothing, with no error to the
    // caller. The shared pointer declared in the condition keeps the client alive until RunOnce
    // returns.
    if (auto native = NativeIFoodClient(client)) ifood::RunOnce(ctx, *native, deps);
  };
}

namespace {

class apiODClient final : public httpapi::OpenDeliveryClientView {
 public:
  explicit apiODClient(std::shared_ptr<opendelivery::Client> c) : c_(std::move(c)) {}
  bool Ready() const override { return c_->Ready(); }

 private:
  std::shared_ptr<opendelivery::Client> c_;
};

class apiODWorker final : public httpapi::OpenDeliveryWorkerPass {
 public:
  explicit apiODWorker(std::shared_ptr<opendelivery::Worker> w) : w_(std::move(w)) {}
  // The API's single pass maps to the worker's IngestOnce, and no result comes back through this
  // interface.
  void RunOnce(const core::Context& ctx) override { w_->IngestOnce(ctx); }

 private:
  std::shared_ptr<opendelivery::Worker> w_;
};

// Looks up the client or worker for a platform code at each call, and passes on a missing one as
// nullptr.
class apiOpenDelivery final : public httpapi::VovAzuvivizAccess {
 public:
  explicit apiOpenDelivery(std::shared_ptr<odruntime::Manager> rt) : rt_(std::move(rt)) {}
  std::shared_ptr<httpapi::OpenDeliveryClientView> DefaultClient(std::string_view code) override {
    auto c = rt_->DefaultClient(code);
    return c ? std::make_shared<apiODClient>(std::move(c)) : nullptr;
  }
  // A pass without an order store would have nowhere to write: the route answers it as missing.
  std::shared_ptr<httpapi::OpenDeliveryWorkerPass> DefaultWorker(std::string_view code) override {
    // Tested before the manager is asked for a worker, so none is requested that could not be
    // used.
    if (!rt_->Deps().Store) return nullptr;
    auto w = rt_->DefaultWorker(code);
    return w ? std::make_shared<apiODWorker>(std::move(w)) : nullptr;
  }

 private:
  std::shared_ptr<odruntime::Manager> rt_;
};

}  // namespace

std::shared_ptr<httpapi::VovAzuvivizAccess> NewAPIOpenDelivery(std::shared_ptr<odruntime::Manager> rt) {
  return rt ? std::make_shared<apiOpenDelivery>(std::move(rt)) : nullptr;
}

}  // namespace quintaro::boot
