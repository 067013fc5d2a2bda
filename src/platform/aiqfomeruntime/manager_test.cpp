/*
 * Runs the aiqfome `Manager` through two checks of the shared runtime test kit. The first passes
 * empty `WorkerDeps`, so accounts get no worker; the second supplies a store, which is what makes
 * the driver build one, and lets the workers poll a fake peer. `EmptyStore` exists to satisfy that
 * second case without a database.
 */
#include "platform/aiqfomeruntime/manager.hpp"

#include <gtest/gtest.h>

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
  // The two settings differ in `Username` alone, so comparing that field is enough to tell whether
  // a client has taken the change.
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
    // Writes fail instead of pretending to succeed, so a worker that tried to save an order would
    // get an error.
    return core::Fail("no store");
  }
  core::Result<std::optional<std::string>> AFGetOrderConta(const core::Context&, std::string_view) override {
    // A successful lookup that found no account, which is different from a failed one.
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
  testsupport::FakeAiqFomePeer peer;
  // `Importer` and the other members stay empty; the store alone decides whether a worker is made.
  WorkerDeps deps;
  deps.Store = std::make_shared<EmptyStore>();
  deps.NewHTTPClient = [] { return testsupport::FastHttpClient(); };
  platformruntime::testutil::CheckWorkersPollUntilTheirAccountGoes<Manager>(
      kCode, aiqfome::testutil::ReadyConfig(peer.URL()), deps);
  // The count is exact for the whole check, so one extra login by a worker fails the test.
  EXPECT_EQ(peer.Grants("login"), 2);
  EXPECT_TRUE(peer.Complaints().empty());
}

}  // namespace
}  // namespace quintaro::aiqfomeruntime
