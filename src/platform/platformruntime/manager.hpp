#pragma once
// The account runtime, written once for every connector family: for each stored account of each
// platform it serves, one live client, one provider filed in the provider registry and, when the
// driver gives one, a polling worker on a task of its own, reconciled with the stored accounts on
// demand. What differs per family is behind the Driver.
//
// Locks: the manager's own lock is always taken before the registry's and a client's own lock;
// neither calls back into the manager. The Loader, the only slow step, runs outside the lock.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/sync.hpp"
#include "domain/account_key.hpp"
#include "logging/guarded_task.hpp"
#include "logging/logger.hpp"
#include "platform/platformruntime/runtime.hpp"
#include "platform/registry.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::platformruntime {

// One stored account: its id as loaded and its configuration (the base with the stored row laid
// over it).
template <class Cfg>
struct AccountCfg {
  std::string IDConta;
  Cfg Config;
};

// Reads a platform's accounts, in the order they are to be taken.
template <class Cfg>
using Loader =
    std::function<core::Result<std::vector<AccountCfg<Cfg>>>(const core::Context&, std::string_view code, const Cfg& base)>;

// How one platform's accounts are built and changed. No slot reports an error; an empty slot does
// nothing (an empty NewWorker gives no worker).
template <class Cfg, class Client>
struct Driver {
  using ClientPtr = std::shared_ptr<Client>;
  // After the account's provider left the registry.
  std::function<void(std::string_view code, std::string_view account)> ForgetAccount;
  std::function<ClientPtr(std::string_view account, const Cfg& cfg)> NewClient;
  std::function<ports::MarketplaceProviderPtr(const ClientPtr& client)> NewProvider;
  // Nothing: the account runs without a worker (no order store).
  std::function<WorkerPtr(const ClientPtr& client, std::string_view account)> NewWorker;
  // New settings for an account that is already live.
  std::function<void(const ClientPtr& client, const Cfg& cfg)> SetCreds;
};

// Logs the time-out of Wait (component, timeout_s).
void logWaitTimeout(std::string_view component, std::chrono::nanoseconds timeout);
// Logs the "contas reconciliadas" line of one reconcile.
void logReconciled(const core::Context& ctx, std::string_view component, std::string_view code, std::size_t active,
                   int added, int removed, int updated);
// Logs a platform whose bootstrap failed.
void logBootstrapFail(const core::Context& ctx, std::string_view component, std::string_view code,
                      const core::Error& err);

template <class Cfg, class ClientT>
class Manager : public Runtime {
 public:
  using ClientPtr = std::shared_ptr<ClientT>;
  using DriverT = Driver<Cfg, ClientT>;
  using LoaderT = Loader<Cfg>;

  // `parent`: every worker's context derives from it (the backend's run context), never from the
  // context of the call that started the worker.
  Manager(core::Context parent, std::shared_ptr<platform::Registry> reg, LoaderT loader, std::string component)
      : parent_(std::move(parent)), reg_(std::move(reg)), loader_(std::move(loader)), component_(std::move(component)) {}

  const std::string& Component() const { return component_; }

  // Takes effect at the code's next reconcile.
  void AddPlatform(std::string code, Cfg base, DriverT driver) {
    std::lock_guard lk(mu_);
    auto it = std::find_if(defs_.begin(), defs_.end(), [&](const auto& d) { return d.code == code; });
    if (it != defs_.end()) {
      it->base = std::move(base);
      it->driver = std::move(driver);
    } else {
      defs_.push_back({std::move(code), std::move(base), std::move(driver)});
    }
  }

  void Bootstrap(const core::Context& ctx) override {
    std::vector<std::string> codes;
    {
      std::lock_guard lk(mu_);
      for (const auto& d : defs_) codes.push_back(d.code);
    }
    for (const auto& code : codes) {
      if (auto r = Reconcile(ctx, code); !r) logBootstrapFail(ctx, component_, code, r.error());
    }
  }

  core::Result<void> Reconcile(const core::Context& ctx, std::string_view code) override {
    std::optional<Cfg> base;
    bool closing = false;
    {
      std::lock_guard lk(mu_);
      if (const auto* d = def(code)) base = d->base;
      closing = closing_;
    }
    if (!base) return {};
    if (closing || parent_.Done()) return core::Fail(core::ErrCanceled);

    auto loaded = loader_ ? loader_(ctx, code, *base) : core::Result<std::vector<AccountCfg<Cfg>>>{};
    if (!loaded) return std::unexpected(loaded.error());

    std::lock_guard lk(mu_);
    if (closing_ || parent_.Done()) return core::Fail(core::ErrCanceled);
    const auto* d = def(code);
    if (d == nullptr) return {};
    const DriverT& drv = d->driver;

    // The first entry of a key wins, whole; the keys keep their first-seen order.
    std::vector<std::pair<std::string, const AccountCfg<Cfg>*>> wanted;
    for (const auto& acc : *loaded) {
      std::string key = domain::AccountKey(code, acc.IDConta);
      if (std::none_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == key; })) {
        wanted.emplace_back(std::move(key), &acc);
      }
    }

    int added = 0, removed = 0, updated = 0;
    for (const auto& [key, acc] : wanted) {
      if (auto it = live_.find(key); it != live_.end()) {
        if (drv.SetCreds) drv.SetCreds(it->second.client, acc->Config);
        ++updated;
        continue;
      }
      liveAccount la;
      la.idconta = acc->IDConta;
      la.client = drv.NewClient ? drv.NewClient(acc->IDConta, acc->Config) : nullptr;
      la.provider = drv.NewProvider ? drv.NewProvider(la.client) : nullptr;
      reg_->RegisterAccount(code, acc->IDConta, la.provider);
      if (WorkerPtr w = drv.NewWorker ? drv.NewWorker(la.client, acc->IDConta) : nullptr) {
        auto [wctx, cancel] = core::WithCancel(parent_);
        la.cancel = cancel;
        logging::StartGuardedTask(wg_, component_, [w, wctx] { w->RunIngestLoop(wctx); });
      }
      live_.emplace(key, std::move(la));
      ++added;
    }

    // The default moves to the first loaded account before stale accounts go, so a removed
    // account's provider never stays the default.
    const std::string codeStr(code);
    if (!wanted.empty()) {
      reg_->Register(live_.at(wanted.front().first).provider);
      defaultKey_[codeStr] = wanted.front().first;
    } else {
      reg_->Unregister(code);
      defaultKey_.erase(codeStr);
    }

    const std::string prefix = codeStr + "#";
    for (auto it = live_.begin(); it != live_.end();) {
      const bool mine = it->first.starts_with(prefix);
      const bool keep = std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == it->first; });
      if (!mine || keep) {
        ++it;
        continue;
      }
      if (it->second.cancel) it->second.cancel();
      reg_->UnregisterAccount(code, it->second.idconta);
      if (drv.ForgetAccount) drv.ForgetAccount(code, it->second.idconta);
      it = live_.erase(it);
      ++removed;
    }
    logReconciled(ctx, component_, code, wanted.size(), added, removed, updated);
    return {};
  }

  // The live account's client; nullptr when the account is not live.
  ClientPtr Client(std::string_view code, std::string_view account) const {
    std::lock_guard lk(mu_);
    auto it = live_.find(domain::AccountKey(code, account));
    return it == live_.end() ? nullptr : it->second.client;
  }

  struct DefaultAccount {
    ClientPtr client;  // nullptr when the code has no default account
    std::string idconta;
  };
  DefaultAccount Default(std::string_view code) const {
    std::lock_guard lk(mu_);
    auto k = defaultKey_.find(std::string(code));
    if (k == defaultKey_.end()) return {};
    auto it = live_.find(k->second);
    if (it == live_.end()) return {};
    return {it->second.client, it->second.idconta};
  }
  ClientPtr DefaultClient(std::string_view code) const { return Default(code).client; }

  void Close() override {
    std::lock_guard lk(mu_);
    closing_ = true;
  }

  bool Wait(std::chrono::nanoseconds timeout) override {
    if (wg_->WaitFor(timeout)) return true;
    logWaitTimeout(component_, timeout);
    return false;
  }

 private:
  struct platformDef {
    std::string code;
    Cfg base;
    DriverT driver;
  };
  struct liveAccount {
    std::string idconta;
    ClientPtr client;
    ports::MarketplaceProviderPtr provider;
    core::Context::CancelFunc cancel;  // empty without a worker
  };

  const platformDef* def(std::string_view code) const {
    for (const auto& d : defs_) {
      if (d.code == code) return &d;
    }
    return nullptr;
  }

  const core::Context parent_;
  const std::shared_ptr<platform::Registry> reg_;
  const LoaderT loader_;
  const std::string component_;

  mutable std::mutex mu_;
  std::shared_ptr<core::WaitGroup> wg_ = std::make_shared<core::WaitGroup>();
  bool closing_ = false;
  std::vector<platformDef> defs_;  // in the order added
  std::map<std::string, liveAccount> live_;
  std::map<std::string, std::string> defaultKey_;
};

}  // namespace quintaro::platformruntime
