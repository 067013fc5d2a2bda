/*
 * Runs the ingest worker one pass at a time, with store failures injected where a case wants them.
 * SetUp wraps the fixture's repository in a FaultyStore, and Use builds the peer, the client and
 * the worker in that order, each needing the one before. A test seeds rows through SQL, feeds
 * documents from Doc, calls Pass, then reads the result back from the database and from the peer's
 * acknowledgements. The orchestrator and MovSync get the bare repository, so injected failures
 * reach only calls made through the Store dependency.
 */
#pragma once
// The worker's test rig: the kit's connector fixture with a fake Open Delivery peer laid out by the
// platform's row, a client and a worker over a store that fails the operations a case names.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/orchestrator.hpp"
#include "core/time.hpp"
#include "platform/kit/connector_test_util.hpp"
#include "platform/opendelivery/client_test_util.hpp"
#include "platform/opendelivery/fixtures_test_util.hpp"
#include "platform/opendelivery/worker.hpp"

namespace quintaro::opendelivery::testing {

using namespace std::chrono_literals;
using testsupport::FakeEvent;
using testsupport::FakeODPeer;
using testsupport::Fault;

// The row helper repeats this value as a literal in its SQL; change both together, or seeded rows
// will belong to another account than the worker's.
constexpr std::string_view kAccount = "loja1";

// Forwards to the real store, failing the operations named and waiting before the import.
class FaultyStore final : public ports::OpenDeliveryStore {
 public:
  explicit FaultyStore(std::shared_ptr<ports::OpenDeliveryStore> s) : s_(std::move(s)) {}
  // "status", "archived", "placeholder", "apply", "cancel", "set", "statusifood".
  void Fail(std::string op) {
    std::lock_guard lk(mu_);
    // A name stays armed for every later call until Clear, not just for the next one. A name that
    // no operation checks is accepted and fails nothing.
    failing_.insert(std::move(op));
  }
  void Clear() {
    std::lock_guard lk(mu_);
    failing_.clear();
  }
  // Runs on the thread that makes the call, ahead of the real import. It is read without mu_, so
  // set it before another thread can reach the store.
  std::function<void(const core::Context&)> before_apply;

  core::Result<void> ODApplyReceivedOrder(const core::Context& ctx, std::string_view p, std::string_view a,
                                          std::string_view o, std::string_view raw,
                                          const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override {
    if (before_apply) before_apply(ctx);
    // Checked after the hook and with mu_ free during it, so before_apply may itself call
    // Fail("apply") or Clear and change the outcome of this same call.
    if (failing("apply")) return injected();
    return s_->ODApplyReceivedOrder(ctx, p, a, o, raw, patch, lines, payments);
  }
  core::Result<ports::OrderStatusRef> ODGetOrderStatus(const core::Context& ctx, std::string_view p,
                                                       std::string_view a, std::string_view o) override {
    if (failing("status")) return injected();
    return s_->ODGetOrderStatus(ctx, p, a, o);
  }
  core::Result<void> ODInsertPlaceholder(const core::Context& ctx, std::string_view p, std::string_view a,
                                         std::string_view o, std::string_view e) override {
    if (failing("placeholder")) return injected();
    return s_->ODInsertPlaceholder(ctx, p, a, o, e);
  }
  core::Result<bool> ODMarkCancelled(const core::Context& ctx, std::string_view p, std::string_view a,
                                     std::string_view o) override {
    if (failing("cancel")) return injected();
    return s_->ODMarkCancelled(ctx, p, a, o);
  }
  // No failure name covers this operation or ODOrderRowExists; both reach the real store whatever
  // is armed.
  core::Result<bool> ODRememberCancellation(const core::Context& ctx, std::string_view p, std::string_view a,
                                            std::string_view o, std::string_view e) override {
    return s_->ODRememberCancellation(ctx, p, a, o, e);
  }
  core::Result<bool> ODOrderArchived(const core::Context& ctx, std::string_view p, std::string_view a,
                                     std::string_view o) override {
    if (failing("archived")) return injected();
    return s_->ODOrderArchived(ctx, p, a, o);
  }
  core::Result<bool> ODOrderRowExists(const core::Context& ctx, std::string_view p, std::string_view a,
                                      std::string_view o) override {
    return s_->ODOrderRowExists(ctx, p, a, o);
  }
  core::Result<bool> ODSetStatus(const core::Context& ctx, std::string_view p, std::string_view a,
                                 std::string_view o, std::string_view s) override {
    if (failing("set")) return injected();
    return s_->ODSetStatus(ctx, p, a, o, s);
  }
  core::Result<bool> ODUpdateStatusIFood(const core::Context& ctx, std::string_view p, std::string_view a,
                                         std::string_view o, std::string_view s) override {
    if (failing("statusifood")) return injected();
    return s_->ODUpdateStatusIFood(ctx, p, a, o, s);
  }

 private:
  bool failing(const std::string& op) {
    // Held for the lookup only and released before the call is forwarded, so the real store never
    // runs under mu_.
    std::lock_guard lk(mu_);
    return failing_.contains(op);
  }
  // An unexpected converts to a Result of any value type, which lets one helper serve the void,
  // bool and OrderStatusRef operations.
  static std::unexpected<core::Error> injected() { return std::unexpected(core::Error("falha injetada")); }

  std::shared_ptr<ports::OpenDeliveryStore> s_;
  std::mutex mu_;
  std::set<std::string> failing_;
};

class ODWorkerTest : public kit::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    // A skip or fatal failure in the base SetUp still returns here normally, so without this check
    // the rig would be built on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    orch_ = app::NewOrchestrator(repo_, repo_, repo_, audit_);
    store_ = std::make_shared<FaultyStore>(repo_);
    Use(SpecTaveloDelivery());
  }

  // A peer and a worker for the platform `spec`.
  void Use(const Spec& spec, std::function<void(Credentials&)> tweak = nullptr) {
    // On a second Use the old worker and client go first, because assigning peer_ below destroys
    // the peer they were built for.
    worker_.reset();
    client_.reset();
    peer_ = std::make_unique<FakeODPeer>(spec);
    Credentials creds = testutil::CredsFor(*peer_);
    // Must come before the client is built, since the client receives the credentials in its
    // constructor.
    if (tweak) tweak(creds);
    client_ = std::make_shared<Client>(spec, creds);
    worker_ = std::make_unique<Worker>(client_, std::string(kAccount), Deps(store_));
  }
  IngestDeps Deps(std::shared_ptr<ports::OpenDeliveryStore> store) {
    IngestDeps d;
    d.Store = std::move(store);
    d.Importer = orch_;
    // Reads the flag at each call, so a test can flip auto_accept_ without rebuilding the worker.
    // The captured this and the raw clock pointer mean nothing built from these deps may outlive
    // the fixture.
    d.AutoAccept = [this] { return auto_accept_; };
    d.Hub = hs_->hub();
    d.Health = health_;
    d.Audit = audit_;
    d.Clock = &clock_;
    d.MovSync = repo_;
    return d;
  }
  void Pass() { worker_->IngestOnce(ctx_); }

  // The fixture order as the platform would send it for `order`, created `age` before the
  // worker's clock (none: no creation time), with no last event unless `last` says one.
  std::string Doc(const std::string& order, std::optional<std::chrono::nanoseconds> age = 1min,
                  const std::string& last = "", const std::string& fixture = "delivery_fees") {
    auto j = core::Json::parse(ReadODFixture(fixture));
    j["id"] = order;
    j.erase("lastEvent");
    if (!last.empty()) j["lastEvent"] = last;
    if (age) {
      // With the clock at 12:00:00, an age of 1min gives 11:59:00; a negative age gives a creation
      // time in the future.
      j["createdAt"] = core::FormatRFC3339Nano(clock_.Now() - *age);
    } else {
      j.erase("createdAt");
    }
    return j.dump();
  }
  void row(const std::string& order, const std::string& status) {
    // A failed ASSERT leaves only this helper, and the test body goes on. The platform code is
    // 'TD' whatever spec Use was given.
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, IDCONTA, SERVIDOR) VALUES ('" +
                          order + "', 'TD', '" + status + "', 'loja1', 'caixa1')"));
  }
  void sale(const std::string& order) {
    ASSERT_TRUE(db().Exec("INSERT INTO movimento (CODPEDIDOIFOOD, STATUS) VALUES ('" + order + "', 'A')"));
  }
  std::string column(const std::string& col, const std::string& order) {
    return scalar("SELECT " + col + " FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'");
  }
  std::string saleStatus(const std::string& order) {
    return scalar("SELECT STATUSIFOOD FROM movimento WHERE CODPEDIDOIFOOD = '" + order + "'");
  }
  // "<eventType> <orderId>" of every acknowledgement the peer took, from the `from`-th on.
  std::vector<std::string> acks(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto bodies = peer_->AckBodies();
    // Here from counts request bodies, not single events: with bodies of 2 and 1 entries, acks(1)
    // returns just the last entry. A value past the end gives an empty list.
    for (std::size_t i = from; i < bodies.size(); ++i) {
      for (const auto& a : core::Json::parse(bodies[i])) {
        out.push_back(a.value("eventType", "?") + " " + a.value("orderId", "?"));
      }
    }
    return out;
  }

  // Members are destroyed in reverse order, so the worker goes before the client, the peer, the
  // store and this clock.
  core::FakeClock clock_;
  std::shared_ptr<app::Orchestrator> orch_;
  std::shared_ptr<FaultyStore> store_;
  std::unique_ptr<FakeODPeer> peer_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<Worker> worker_;
  bool auto_accept_ = false;
};

}  // namespace quintaro::opendelivery::testing
