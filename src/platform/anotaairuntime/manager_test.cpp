/*
 * Runs the account manager through the checks shared by the platform runtimes, once without an
 * order store and once with one. The store decides whether an account gets a polling worker
 * besides its client and provider. The second test lets real workers poll a fake gateway over a
 * store that holds nothing, so no order handling takes part.
 */
#include "platform/anotaairuntime/manager.hpp"

#include <gtest/gtest.h>

#include "platform/anotaai/worker_test_util.hpp"
#include "platform/platformruntime/family_test_util.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/fast_http_client.hpp"

namespace quintaro::anotaairuntime {
namespace {

TEST(AnotaAiRuntime, WithoutAStoreAccountsFollowTheStoreWithClientsAndProvidersOnly) {
  // The two configurations differ only in the token, so comparing tokens is enough to see whether
  // a live client took over the changed settings.
  config::AnotaAiConfig base{.BaseURL = "http://127.0.0.1:9", .Token = "t-1", .GatewayURL = "http://127.0.0.1:9"};
  auto changed = base;
  changed.Token = "t-2";
  platformruntime::testutil::CheckAccountsFollowTheStore<Manager>(
      kCode, base, changed, WorkerDeps{},
      [](const config::AnotaAiConfig& got, const config::AnotaAiConfig& want) { return got.Token == want.Token; });
}

// A store that holds no order; enough for workers that only read an empty list.
class EmptyStore final : public ports::AnotaAiStore {
 public:
  // Writing an order fails instead of pretending to succeed, so an unexpected one could not pass
  // for stored.
  core::Result<void> AAApplyReceivedOrder(const core::Context&, std::string_view, std::string_view, std::string_view,
                                          const domain::OpenDeliveryOrderPatch&,
                                          const std::vector<domain::VovAzuvivizOrderLine>&,
                                          const std::vector<domain::IFoodPayment>&) override {
    return core::Fail("no store");
  }
  core::Result<std::optional<std::string>> AAGetOrderConta(const core::Context&, std::string_view) override {
    return std::nullopt;
  }
  core::Result<ports::OrderStatusRef> AAGetOrderStatus(const core::Context&, std::string_view,
                                                       std::string_view) override {
    return ports::OrderStatusRef{};
  }
  core::Result<void> AAInsertPlaceholder(const core::Context&, std::string_view, std::string_view,
                                         std::string_view) override {
    return core::Fail("no store");
  }
  core::Result<std::vector<std::string>> AAListImportedOpenOrderIDs(const core::Context&, std::string_view) override {
    // An empty list and not an error, so the reconciliation ends normally with nothing to fetch
    // again.
    return std::vector<std::string>{};
  }
  core::Result<std::vector<std::string>> AAListPendingOrderIDs(const core::Context&, std::string_view) override {
    return std::vector<std::string>{};
  }
  core::Result<bool> AAMarkCancelled(const core::Context&, std::string_view, std::string_view) override {
    return false;
  }
  core::Result<bool> AARememberCancellation(const core::Context&, std::string_view, std::string_view,
                                            std::string_view) override {
    return false;
  }
  core::Result<bool> AAOrderRowExists(const core::Context&, std::string_view, std::string_view) override {
    return false;
  }
  core::Result<bool> AASetStatus(const core::Context&, std::string_view, std::string_view, std::string_view) override {
    return false;
  }
  core::Result<bool> AAUpdateStatusIFood(const core::Context&, std::string_view, std::string_view,
                                         std::string_view) override {
    return false;
  }
};

TEST(AnotaAiRuntime, WithAStoreEveryAccountPollsUntilItIsRemoved) {
  // Token sources outlive a single client, so they are reset before and after; one left by another
  // test would upset the count of issued tokens below.
  anotaai::resetOAuthSources();
  testsupport::FakeAAPeer peer;
  WorkerDeps deps;
  deps.Store = std::make_shared<EmptyStore>();
  // Called for each new client, so the accounts share no HTTP client; what they share is the
  // token.
  deps.NewHTTPClient = [] { return testsupport::FastHttpClient(nullptr, /*retry_on_429=*/false); };
  platformruntime::testutil::CheckWorkersPollUntilTheirAccountGoes<Manager>(
      kCode, anotaai::testutil::ReadyConfig(peer, ""), deps);
  // Both accounts share the one application token of their gateway and client id.
  EXPECT_EQ(peer.Issued(), 1);
  EXPECT_TRUE(peer.Complaints().empty());
  anotaai::resetOAuthSources();
}

}  // namespace
}  // namespace quintaro::anotaairuntime
