#include "boot/api_adapters.hpp"

#include "adapters/mysql/pool.hpp"
#include "app/replayer.hpp"
#include "app/updater.hpp"
#include "platform/ifood/client.hpp"
#include "platform/ifood/worker.hpp"
#include "platform/ifoodruntime/manager.hpp"

namespace quintaro::boot {

namespace {

class PoolDatabase final : public httpapi::Database {
 public:
  explicit PoolDatabase(std::shared_ptr<mysql::Pool> p) : p_(std::move(p)) {}
  core::Result<void> PingContext(const core::Context& ctx) override { return p_->PingContext(ctx); }
  core::Result<void> ExecContext(const core::Context& ctx, std::string_view sql) override {
    auto r = p_->Exec(ctx, sql);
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
  core::OrderedJson Snapshot() const override { return u_->Snapshot().ToJSON(); }
  core::Result<void> Install() override { return u_->Install(); }

 private:
  std::shared_ptr<app::Updater> u_;
};

class IFoodClientView final : public httpapi::IFoodAccountClient {
 public:
  explicit IFoodClientView(std::shared_ptr<ifood::Client> c) : c_(std::move(c)) {}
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
  auto* view = dynamic_cast<IFoodClientView*>(&c);
  return view ? view->Native() : nullptr;
}

APIIFoodClients NewAPIIFoodClients(std::shared_ptr<ifoodruntime::Manager> rt) {
  if (!rt) return {};
  return APIIFoodClients{
      .byDefault = [rt] { return NewAPIIFoodClient(rt->DefaultClient()); },
      .byConta = [rt](std::string_view idconta) { return NewAPIIFoodClient(rt->Client(idconta)); },
  };
}

httpapi::IFoodIngestOnce NewAPIIFoodIngest(const std::shared_ptr<ifoodruntime::Manager>& rt) {
  if (!rt || !rt->Deps().Store) return {};
  auto deps = ifoodruntime::ToIngestDeps(rt->Deps());
  return [deps](const core::Context& ctx, httpapi::IFoodAccountClient& client) {
    if (auto native = NativeIFoodClient(client)) ifood::RunOnce(ctx, *native, deps);
  };
}

}  // namespace quintaro::boot
