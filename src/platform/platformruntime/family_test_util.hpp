#pragma once
// The checks every family's runtime shares, run against that family's Manager. Without an order
// store each account gets a client and a provider but no worker, and a reconcile follows the
// loaded accounts (adds, updates in place, removes and forgets the account's health); with one,
// every account's worker polls until its account is removed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "platform/platformruntime/manager.hpp"
#include "platform/platsettings/health_tracker.hpp"
#include "platform/registry.hpp"

namespace quintaro::platformruntime::testutil {

template <class ManagerT, class Cfg, class DepsT>
struct FamilyRig {
  std::shared_ptr<platform::Registry> reg = std::make_shared<platform::Registry>();
  std::shared_ptr<platsettings::PlatformHealthTracker> health = platsettings::NewPlatformHealthTracker();
  std::vector<AccountCfg<Cfg>> accounts;
  std::pair<core::Context, core::Context::CancelFunc> run = core::WithCancel(core::Context::Background());
  core::Context ctx = core::Context::Background();
  std::unique_ptr<ManagerT> m;

  FamilyRig(Cfg base, DepsT deps) {
    deps.Health = health;
    m = std::make_unique<ManagerT>(
        run.first, reg,
        [this](const core::Context&, std::string_view, const Cfg&) {
          return core::Result<std::vector<AccountCfg<Cfg>>>(accounts);
        },
        std::move(deps));
    m->AddPlatform(std::move(base));
  }
  ~FamilyRig() {
    run.second();
    m->Close();
    m->Wait(std::chrono::seconds(5));
  }
};

// `changed` is `base` with one setting the client shows through ConfigSnapshot; `same` tells
// whether a snapshot carries it.
template <class ManagerT, class Cfg, class DepsT, class Same>
void CheckAccountsFollowTheStore(std::string_view code, const Cfg& base, const Cfg& changed, DepsT deps, Same same) {
  FamilyRig<ManagerT, Cfg, DepsT> rig(base, std::move(deps));
  rig.accounts = {{"default", base}};
  rig.m->Bootstrap(rig.ctx);

  auto client = rig.m->DefaultClient();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->IDConta(), "default");
  EXPECT_EQ(rig.m->Client(" default "), client);
  EXPECT_EQ(rig.m->Client("other"), nullptr);
  ASSERT_TRUE(rig.reg->Get(code));
  EXPECT_EQ(rig.reg->Get(code)->Code(), code);
  // No order store: no worker task to wait for.
  EXPECT_TRUE(rig.m->Wait(std::chrono::seconds(1)));

  // A second account joins; the live one takes its new record in place.
  rig.accounts = {{"default", changed}, {"b", base}};
  ASSERT_TRUE(rig.m->Reconcile(rig.ctx));
  EXPECT_EQ(rig.m->DefaultClient(), client);
  EXPECT_TRUE(same(client->ConfigSnapshot(), changed));
  ASSERT_TRUE(rig.m->Client("b"));
  ASSERT_TRUE(rig.reg->GetByAccount(code, "b"));
  EXPECT_NE(rig.reg->GetByAccount(code, "b"), rig.reg->Get(code));

  // Removed, it leaves the registry and the health list.
  rig.health->MarkAccountAlive(code, "b");
  rig.accounts = {{"default", changed}};
  ASSERT_TRUE(rig.m->Reconcile(rig.ctx));
  EXPECT_EQ(rig.m->Client("b"), nullptr);
  // An account without its own provider is served by the default one.
  EXPECT_EQ(rig.reg->GetByAccount(code, "b"), rig.reg->Get(code));
  EXPECT_FALSE(rig.health->LookupAccount(code, "b"));
  EXPECT_EQ(rig.m->DefaultClient(), client);

  // Codes of other families are not this runtime's.
  EXPECT_TRUE(rig.m->Reconcile(rig.ctx, code == "IF" ? "AF" : "IF"));
}

// `cfg` is a ready account on a fake peer whose list is empty; `deps` carries a store.
template <class ManagerT, class Cfg, class DepsT>
void CheckWorkersPollUntilTheirAccountGoes(std::string_view code, const Cfg& cfg, DepsT deps) {
  using namespace std::chrono_literals;
  FamilyRig<ManagerT, Cfg, DepsT> rig(cfg, std::move(deps));
  rig.accounts = {{"a", cfg}, {"b", cfg}};
  rig.m->Bootstrap(rig.ctx);
  // Each worker's first pass reads the list at once and marks its account alive.
  auto alive = [&](const char* id) { return rig.health->LookupAccount(code, id).has_value(); };
  for (int i = 0; i < 500 && !(alive("a") && alive("b")); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(alive("a"));
  EXPECT_TRUE(alive("b"));

  // The removed account's worker stops and its health goes; the other keeps running.
  rig.accounts = {{"a", cfg}};
  ASSERT_TRUE(rig.m->Reconcile(rig.ctx));
  EXPECT_FALSE(alive("b"));
  EXPECT_TRUE(alive("a"));
  EXPECT_FALSE(rig.m->Wait(200ms)) << "the remaining account's worker still runs";
}

}  // namespace quintaro::platformruntime::testutil
