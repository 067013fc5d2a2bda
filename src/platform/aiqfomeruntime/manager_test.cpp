#include "platform/aiqfomeruntime/manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/aiqfome/worker_test_util.hpp"
#include "platform/platformruntime/family_test_util.hpp"
#include "support/fake_aiqfome_peer.hpp"
#include "support/fast_http_client.hpp"

namespace quintaro::aiqfomeruntime {
namespace {

TEST(AiqFomeRuntime, WithoutAStoreAccountsFollowTheStoreWithClientsAndProvidersOnly) {
  config::AiqFomeConfig base{.BaseURL = "http://127.0.0.1:9", .Username = "u", .Password = "p"};
  auto changed = base;
  changed.Username = "u-2";
  platformruntime::testutil::CheckAccountsFollowTheStore<Manager>(
      kCode, base, changed, WorkerDeps{},
      [](const config::AiqFomeConfig& got, const config::AiqFomeConfig& want) { return got.Username == want.Username; });
}

// A store that holds no order; enough for workers that only read an empty list.
class EmptyStore final : public ports::AiqFomeStore {
 public:
  core::Result<void> AFApplyReceivedOrder(const core::Context&, std::string_view, std::string_view, std::string_view,
                                          const domain::OpenDeliveryOrderPatch&,
                                          const std::vector<domain::VovAzuvivizOrderLine>&,
                                          const std::vector<domain::IFoodPayment>&) override {
    return core::Fail("no store");
  }
  core::Result<std::optional<std::string>> AFGetOrderConta(const core::Context&, std::string_view) override {
    return std::nullopt;
  }
  core::Result<ports::OrderStatusRef> AFGetOrderStatus(const core::Context&, std::string_view,
                                                       std::string_view) override {
    return ports::OrderStatusRef{};
  }
  core::Result<void> AFInsertPlaceholder(const core::Context&, std::string_view, std::string_view,
                                         std::string_view) override {
    return core::Fail("no store");
  }
  core::Result<bool> AFMarkCancelled(const core::Context&, std::string_view, std::string_view) override {
    return false;
  }
  core::Result<bool> AFRememberCancellation(const core::Context&, std::string_view, std::string_view,
                                            std::string_view) override {
    return false;
  }
  core::Result<bool> AFUpdateStatusIFood(const core::Context&, std::string_view, std::string_view,
                                         std::string_view) override {
    return false;
  }
};

TEST(AiqFomeRuntime, WithAStoreEveryAccountPollsUntilItIsRemoved) {
  using namespace std::chrono_literals;
  testsupport::FakeAiqFomePeer peer;
  WorkerDeps deps;
  deps.Store = std::make_shared<EmptyStore>();
  deps.NewHTTPClient = [] { return testsupport::FastHttpClient(); };
  const auto cfg = aiqfome::testutil::ReadyConfig(peer.URL());
  platformruntime::testutil::FamilyRig<Manager, config::AiqFomeConfig, WorkerDeps> rig(cfg, deps);
  rig.accounts = {{"a", cfg}, {"b", cfg}};
  rig.m->Bootstrap(rig.ctx);
  // Each worker's first pass reads the list at once and marks its account alive.
  auto alive = [&](const char* id) { return rig.health->LookupAccount(kCode, id).has_value(); };
  for (int i = 0; i < 500 && !(alive("a") && alive("b")); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(alive("a"));
  EXPECT_TRUE(alive("b"));
  EXPECT_EQ(peer.Grants("login"), 2);

  // The removed account's worker stops and its health goes; the other keeps running.
  rig.accounts = {{"a", cfg}};
  ASSERT_TRUE(rig.m->Reconcile(rig.ctx));
  EXPECT_FALSE(alive("b"));
  EXPECT_TRUE(alive("a"));
  EXPECT_FALSE(rig.m->Wait(200ms)) << "the remaining account's worker still runs";
  EXPECT_TRUE(peer.Complaints().empty());
}

}  // namespace
}  // namespace quintaro::aiqfomeruntime
