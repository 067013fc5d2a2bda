/*
 * Runs the iFood account manager against a fake peer, once with an order store and once without.
 * Each test fills the rig's account list, starts the accounts with Bootstrap, then changes the
 * list and calls Reconcile to see what the manager does with the difference. Health marks, poll
 * counts and request counts show from outside whether workers ran.
 */
#include "platform/ifoodruntime/manager.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ifood/client_test_util.hpp"
#include "platform/platsettings/health_tracker.hpp"

namespace quintaro::ifoodruntime {
namespace {

using namespace std::chrono_literals;

// Member order matters: the manager is destroyed before the account list its loader reads and the
// peer its clients call.
struct Rig {
  testsupport::FakeIFoodPeer peer;
  std::shared_ptr<platform::Registry> reg = std::make_shared<platform::Registry>();
  std::vector<platformruntime::AccountCfg<config::IFoodConfig>> accounts;
  std::unique_ptr<Manager> m;
  core::Context ctx = core::Context::Background();
  std::pair<core::Context, core::Context::CancelFunc> run = core::WithCancel(core::Context::Background());

  explicit Rig(WorkerDeps deps = {}) {
    // Replaces whatever factory the test passed in, so the clients here use the test HTTP client.
    deps.NewHTTPClient = [] { return ifood::testutil::FastHttpClient(); };
    m = std::make_unique<Manager>(
        run.first, reg,
        [this](const core::Context&, std::string_view, const config::IFoodConfig&) {
          // Reads the list anew at each load through the captured rig, so a test changes the
          // stored accounts by assigning to it before Reconcile.
          return core::Result<std::vector<platformruntime::AccountCfg<config::IFoodConfig>>>(accounts);
        },
        std::move(deps));
    m->AddPlatform(ifood::testutil::ReadyConfig(peer.URL()));
  }
  // Cancels the parent context first, then closes and waits up to five seconds, so workers can end
  // while the peer and the account list still exist.
  ~Rig() {
    run.second();
    m->Close();
    m->Wait(5s);
  }
};

// An order store that knows no order; enough for workers that only poll an empty queue.
class EmptyStore final : public ports::IFoodStore {
 public:
  core::Result<void> IFoodApplyReceivedOrder(const core::Context&, std::string_view, std::string_view,
                                             const domain::OpenDeliveryOrderPatch&,
                                             const std::vector<domain::VovAzuvivizOrderLine>&,
                                             const std::vector<domain::IFoodPayment>&) override {
    // Fails instead of pretending to save, so an order that did arrive would not pass as stored.
    return core::Fail("no store");
  }
  core::Result<std::optional<std::string>> IFoodGetOrderConta(const core::Context&, std::string_view) override {
    // Success with no value: the lookup worked and the order is unknown.
    return std::nullopt;
  }
  core::Result<ports::OrderStatusRef> IFoodGetOrderStatus(const core::Context&, std::string_view) override {
    return ports::OrderStatusRef{};
  }
  core::Result<void> IFoodInsertPlaceholder(const core::Context&, std::string_view, std::string_view,
                                            std::string_view) override {
    return core::Fail("no store");
  }
  core::Result<bool> IFoodMarkCancelled(const core::Context&, std::string_view) override { return false; }
  core::Result<bool> IFoodMarkConcluded(const core::Context&, std::string_view) override { return false; }
  core::Result<bool> IFoodRememberCancellation(const core::Context&, std::string_view, std::string_view,
                                               std::string_view) override {
    return false;
  }
  core::Result<bool> IFoodOrderRowExists(const core::Context&, std::string_view) override { return false; }
  core::Result<bool> IFoodUpdateIFoodStatus(const core::Context&, std::string_view, std::string_view) override {
    return false;
  }
};

TEST(IFoodRuntime, WithAStoreEveryAccountPollsUntilItIsRemoved) {
  WorkerDeps deps;
  deps.Store = std::make_shared<EmptyStore>();
  auto health = platsettings::NewPlatformHealthTracker();
  deps.Health = health;
  Rig rig(deps);
  auto cfg = ifood::testutil::ReadyConfig(rig.peer.URL());
  cfg.AccessToken = rig.peer.IssueTokens().first;
  // The token issued by the peer is given an hour of validity, far longer than the test runs, so
  // the accounts start with live credentials.
  cfg.AccessTokenExpiry = core::RealClock().Now() + 1h;
  rig.accounts = {{"a", cfg}, {"b", cfg}};
  rig.m->Bootstrap(rig.ctx);
  // Each worker's first pass polls at once and marks its account alive.
  for (int i = 0; i < 500 && !(health->LookupAccount("IF", "a") && health->LookupAccount("IF", "b")); ++i) {
    // At most 500 waits of 10 ms, about five seconds; the loop ends as soon as both accounts are
    // marked alive.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(health->LookupAccount("IF", "a"));
  EXPECT_TRUE(health->LookupAccount("IF", "b"));
  // Two accounts with one poll each. The count also relies on no worker starting a second pass
  // this early.
  EXPECT_EQ(rig.peer.events().Polls(), 2u);

  // Removed accounts stop their workers and leave the health list.
  rig.accounts = {};
  ASSERT_TRUE(rig.m->Reconcile(rig.ctx));
  // Waiting first lets the stopped workers finish, so a last pass cannot mark the account alive
  // again before the check below.
  EXPECT_TRUE(rig.m->Wait(5s));
  EXPECT_FALSE(health->LookupAccount("IF", "a"));
}

TEST(IFoodRuntime, WithoutAStoreEveryAccountHasAClientAndAProviderButNoWorker) {
  Rig rig;
  rig.accounts = {{"default", ifood::testutil::ReadyConfig(rig.peer.URL())}};
  rig.m->Bootstrap(rig.ctx);
  auto client = rig.m->DefaultClient();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->IDConta(), "default");
  // The lookup ignores spaces around the account name and returns the very same client.
  EXPECT_EQ(rig.m->Client(" default "), client);
  EXPECT_EQ(rig.m->Client("other"), nullptr);
  ASSERT_TRUE(rig.reg->Get("IF"));
  EXPECT_EQ(rig.reg->Get("IF")->Code(), "IF");
  // Gives a worker started by mistake time to send something; without the pause a count of zero
  // would prove little.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.peer.http().RequestCount(), 0u);
  EXPECT_TRUE(rig.m->Wait(1s));

  // A reconcile of a live account hands its new record to the client; the tokens stay.
  auto cfg = ifood::testutil::ReadyConfig(rig.peer.URL());
  cfg.MerchantID = "m-2";
  rig.accounts = {{"default", cfg}};
  ASSERT_TRUE(rig.m->Reconcile(rig.ctx, "IF"));
  // Comparing pointers shows that the client was kept and updated in place, not replaced by a new
  // one.
  EXPECT_EQ(rig.m->DefaultClient(), client);
  EXPECT_EQ(client->merchantID(), "m-2");
  // Asking for another platform's code is expected to succeed too, not to be reported as a
  // failure.
  EXPECT_TRUE(rig.m->Reconcile(rig.ctx, "AF"));
}

}  // namespace
}  // namespace quintaro::ifoodruntime
