/*
 * Runs the confirmation loop against a real database table with fake providers, a fake clock and a
 * recording audit and hub. Most tests insert rows, call one pass or scan directly, and then
 * compare the stored status, the platform calls, the audit steps and the messages. The last one
 * runs the whole loop on its own thread with a reader that counts listings, and moves the fake
 * clock to check the schedule.
 */
#include "app/confirmation_loop.hpp"

#include <gtest/gtest.h>

#include "app/loop_test_util.hpp"
#include "ports/errors.hpp"

namespace quintaro::app {
namespace {

using namespace std::chrono_literals;

// The same repository object serves as reader and writer, so a pass sees the rows as earlier
// writes left them.
class ConfirmationTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // A skip or fatal failure in the base SetUp does not stop this function by itself. Without the
    // return the loop would be built from a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    loop_ = std::make_unique<ConfirmationLoop>(
        ConfirmationLoopDeps{repo_, repo_, reg_, hub_, [] { return true; }, audit_}, clock_);
  }
  // The strings are pasted into the SQL text inside quotes, except placed, which goes in bare so
  // that it can be an expression such as NOW() or NULL. A failed insert ends this helper, not the
  // calling test.
  void insert(const std::string& order, const std::string& platform, const std::string& status,
              const std::string& statusifood = "", const std::string& tipo = "DELIVERY",
              const std::string& placed = "NOW()", const std::string& acct = "") {
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, IDCONTA, STATUS, STATUSIFOOD, TIPOPEDIDO, "
                          "DATAHORAPEDIDO, SERVIDOR, NUMTENTATIVAS, MSGETAPA) VALUES ('" +
                          order + "', '" + platform + "', '" + acct + "', '" + status + "', '" + statusifood + "', '" +
                          tipo + "', " + placed + ", 'caixa2', 2, 'sem produto')"));
  }
  std::unique_ptr<ConfirmationLoop> loop_;
};

TEST_F(ConfirmationTest, ConfirmationTable) {
  testsupport::LogCapture cap;
  auto ifood = std::make_shared<testsupport::FakeProvider>("IF");
  auto td = std::make_shared<IndoorProvider>("TD");
  reg_->Register(ifood);
  reg_->Register(td);
  // The order code selects the platform's answer. "already" carries the typed error, "s409" only a
  // text with status 409. "cancel409" has that status too, but its text speaks of a cancellation
  // and must count as a failure.
  ifood->SetAnswer([this](const core::Context&, std::string_view, std::string_view order) -> core::Result<void> {
    if (order == "already") return core::Fail(ports::AlreadyAdvanced(core::Error("confirm: status 400 x")));
    if (order == "s409") return core::Fail("confirm: Status 409 conflict");
    if (order == "timeout") return core::Fail("confirm: context deadline exceeded");
    if (order == "cancel409") return core::Fail("confirm: status 409 pedido cancelado pelo cliente");
    // Changes the row while the platform call is still running, which puts the cancellation
    // between the listing and the write of C.
    if (order == "racing") db().Exec("UPDATE ifoodmovimento SET STATUS = 'R' WHERE CODPEDIDO = 'racing'");
    return {};
  });
  // The padded lower-case name must still find the provider "IF". "ZZ" is registered nowhere, so
  // "adv" and "noprov" differ only in their platform status.
  insert("ok", " if ", "I");
  insert("adv", "ZZ", "I", " dispatched ");
  insert("noprov", "ZZ", "I");
  insert("already", "IF", "I");
  insert("s409", "IF", "I");
  insert("timeout", "IF", "I");
  insert("cancel409", "IF", "I");
  insert("totem", "TD", "I", "", " LOCAL-TOTEM");
  insert("totemlc", "TD", "I", "", "local-totem");
  insert("racing", "IF", "I");
  insert("pending", "IF", "P");

  loop_->confirmIntegrated(ctx_);

  struct Case {
    std::string order, want_status;
    int want_calls;
    std::vector<std::string> want_steps;
    bool want_message;
  };
  const std::vector<Case> cases = {
      {"ok", "C", 1, {"confirm/REQ", "status_change/INT"}, true},
      {"adv", "C", 0, {"confirm/INT", "status_change/INT"}, true},
      {"noprov", "I", 0, {"confirm/ERR"}, false},
      {"already", "C", 1, {"confirm/INT", "status_change/INT"}, true},
      {"s409", "C", 1, {"confirm/INT", "status_change/INT"}, true},
      {"timeout", "I", 1, {"confirm/ERR"}, false},
      {"cancel409", "I", 1, {"confirm/ERR"}, false},
      {"totem", "F", 1, {"confirm/REQ", "status_change/INT", "status_change/INT"}, true},
      {"totemlc", "C", 1, {"confirm/REQ", "status_change/INT"}, true},
      {"racing", "R", 1, {"confirm/REQ"}, false},
      {"pending", "P", 0, {}, false},
  };
  const auto messages = hub_->Summary();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    EXPECT_EQ(status(c.order), c.want_status);
    // Both providers' calls are added up, so a call sent to the wrong one would still be counted
    // here; the eat-in list below is checked on its own.
    EXPECT_EQ(callsFor(*ifood, c.order) + callsFor(*td, c.order), c.want_calls);
    EXPECT_EQ(steps(c.order), c.want_steps);
    const std::string msg = "order_preparing " + c.order + " " + std::to_string(codOf(c.order));
    // An exact count also catches a message sent twice.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), msg), c.want_message ? 1 : 0);
  }
  auto a3 = entry("ok", "confirm", "REQ");
  ASSERT_TRUE(a3);
  EXPECT_EQ(a3->StatusCode, 200);
  // The audit keeps the platform as stored, spaces included, although the lookup used the trimmed
  // form.
  EXPECT_EQ(a3->Plataforma, " if ");
  EXPECT_TRUE(a3->DuracaoMS.has_value());
  EXPECT_EQ(entry("adv", "confirm", "INT")->Info, "skipped (platform already advanced:  dispatched )");
  EXPECT_EQ(entry("ok", "status_change", "INT")->Info, "STATUS I->C (confirmed)");
  EXPECT_EQ(entry("noprov", "confirm", "ERR")->Info, "no provider registered for platform — skipped");
  EXPECT_EQ(entry("already", "confirm", "INT")->Info, "platform already confirmed (idempotent)");
  EXPECT_EQ(entry("timeout", "confirm", "ERR")->Info, "platform confirm failed: confirm: context deadline exceeded");
  EXPECT_EQ(audit_->Entries().back().CodPedido.empty(), false);
  EXPECT_EQ(td->indoor, (std::vector<std::string>{"totem"}));
  // The order has two status_change entries, so the search goes by its from and to letters and not
  // by the action name.
  bool a8 = false;
  for (const auto& e : audit_->Entries()) a8 |= e.CodPedido == "totem" && e.StatusDe == "C" && e.StatusPara == "F";
  EXPECT_TRUE(a8);
  EXPECT_TRUE(cap.log.FindJson("msg", "pedido cancelado — status mantido"));
  EXPECT_TRUE(cap.log.FindJson("code", "CONFIRM_NO_PROVIDER"));

  // At once again: the gate holds the failing ones back.
  ifood->ClearCalls();
  // Cleared so that the counts below belong to the second pass alone.
  audit_->Clear();
  loop_->confirmIntegrated(ctx_);
  EXPECT_EQ(callsFor(*ifood, "timeout"), 0);
  EXPECT_TRUE(steps("noprov").empty());
  // Ten seconds later they are tried again.
  clock_.Advance(10s);
  loop_->confirmIntegrated(ctx_);
  EXPECT_EQ(callsFor(*ifood, "timeout"), 1);
  EXPECT_EQ(steps("noprov"), (std::vector<std::string>{"confirm/ERR"}));
  // A refusal because of a cancellation is retried like other failures, as long as the row itself
  // stays in I.
  EXPECT_EQ(callsFor(*ifood, "cancel409"), 1);
}

TEST_F(ConfirmationTest, WithoutHubAndWithAFailedListing) {
  testsupport::LogCapture cap;
  reg_->Register(std::make_shared<testsupport::FakeProvider>("IF"));
  // Both the hub and the auto_accept function are null here, so the pass must manage without
  // either.
  ConfirmationLoop quiet(ConfirmationLoopDeps{repo_, repo_, reg_, nullptr, nullptr, audit_}, clock_);
  insert("ok", "IF", "I");
  quiet.confirmIntegrated(ctx_);
  EXPECT_EQ(status("ok"), "C");
  // Renaming the table makes the listings fail with a real database error.
  ASSERT_TRUE(db().Exec("RENAME TABLE ifoodmovimento TO ifoodmovimento_x"));
  // This is the first Tick of this instance, since the direct pass above did not count, so both
  // scans are due. Three failed listings in one tick show that one failure does not stop the next
  // step.
  quiet.Tick(ctx_);
  EXPECT_TRUE(cap.log.FindJson("code", "CONFIRM_LIST_FAIL"));
  EXPECT_TRUE(cap.log.FindJson("msg", "falha ao listar pedidos com STATUS=P"));
  EXPECT_TRUE(cap.log.FindJson("msg", "falha ao listar pedidos com STATUS=A"));
  // Puts the table back under its name for whatever uses it next.
  ASSERT_TRUE(db().Exec("RENAME TABLE ifoodmovimento_x TO ifoodmovimento"));
}

TEST_F(ConfirmationTest, StuckScans) {
  testsupport::LogCapture cap;
  // 570 s is 9 min 30 s and 630 s is 10 min 30 s, so the two rows lie 30 s on either side of the
  // limit, far enough for small differences between the clocks.
  insert("p9", "IF", "P", "", "DELIVERY", "NOW() - INTERVAL 570 SECOND");
  insert("p10", "IF", "P", "", "DELIVERY", "NOW() - INTERVAL 630 SECOND");
  insert("pnull", "IF", "P", "", "DELIVERY", "NULL");
  clock_.SetNow(core::RealClock().Now());  // the rows' ages come from the database's clock
  loop_->scanStuckPending(ctx_);
  EXPECT_TRUE(steps("p9").empty());
  EXPECT_TRUE(steps("pnull").empty());
  auto e = entry("p10", "stuck_pending", "INT");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->Info.starts_with("order stuck in P for 10m")) << e->Info;
  auto line = cap.log.FindJson("code", "ORDER_STUCK_PENDING");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["auto_accept"], true);
  // One second below 630, because the database time has whole seconds and the age is cut to
  // seconds.
  EXPECT_GE((*line)["age_s"].get<int>(), 629);
  // Repeated only after the gate's delay.
  loop_->scanStuckPending(ctx_);
  EXPECT_EQ(steps("p10").size(), 1u);

  insert("a1", "IF", "A");
  insert("i1", "IF", "I");
  const auto t0 = clock_.Now();
  loop_->scanStuckApproved(ctx_, t0);
  // The first scan only notes the time. This one finds an age of 9 minutes, still under the limit.
  loop_->scanStuckApproved(ctx_, t0 + 9min);
  EXPECT_TRUE(steps("a1").empty());
  // Exactly ten minutes is enough, since the scan skips only ages below the limit.
  loop_->scanStuckApproved(ctx_, t0 + 10min);
  e = entry("a1", "stuck_approved", "INT");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Info, "order stuck in A for 10m0s");
  EXPECT_TRUE(steps("i1").empty());
  line = cap.log.FindJson("code", "ORDER_STUCK_APPROVED");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["server"], "caixa2");
  EXPECT_EQ((*line)["attempts"], 2);
  EXPECT_EQ((*line)["erp_message"], "sem produto");

  // Leaving A and coming back starts the count again.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'P' WHERE CODPEDIDO = 'a1'"));
  // This scan does not find a1 in A, so its first-seen time is dropped. Without it the change to P
  // would go unnoticed.
  loop_->scanStuckApproved(ctx_, t0 + 11min);
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'A' WHERE CODPEDIDO = 'a1'"));
  audit_->Clear();
  // Takes the gate past its delay, so the silence at 21 minutes can only come from the new count.
  // The scans get their time as an argument and are not moved by this.
  clock_.Advance(1h);
  loop_->scanStuckApproved(ctx_, t0 + 12min);
  // Counted from the return at 12 minutes this is 9 minutes; counted from t0 it would be 21 and
  // would be reported.
  loop_->scanStuckApproved(ctx_, t0 + 21min);
  EXPECT_TRUE(steps("a1").empty());
  loop_->scanStuckApproved(ctx_, t0 + 22min);
  EXPECT_EQ(steps("a1"), (std::vector<std::string>{"stuck_approved/INT"}));
}

// Counts the listings; holds no orders.
class CountingReader final : public ports::IntegrationOrderReader {
 public:
  // The loop's thread raises the counts while the test's thread reads them, so both take this
  // lock.
  std::mutex mu;
  std::map<std::string, int> lists;
  int Count(const std::string& s) {
    std::lock_guard lk(mu);
    return lists[s];
  }
  core::Result<std::vector<domain::IntegrationOrder>> ListByStatus(const core::Context&, std::string_view s, int) override {
    std::lock_guard lk(mu);
    ++lists[std::string(s)];
    // An empty list ends the pass before a provider is asked, which leaves only the schedule under
    // test.
    return std::vector<domain::IntegrationOrder>{};
  }
  core::Result<std::optional<domain::IntegrationOrder>> GetArchivedByCOD(const core::Context&, std::int64_t) override { return std::nullopt; }
  core::Result<std::optional<domain::IntegrationOrder>> GetByCOD(const core::Context&, std::int64_t) override { return std::nullopt; }
  core::Result<std::optional<domain::RawOrderJSONRow>> GetRawOrderJSONByCOD(const core::Context&, std::int64_t) override { return std::nullopt; }
  core::Result<std::vector<domain::IntegrationOrder>> ListArchivedByStatus(const core::Context&, std::string_view, int) override { return {}; }
  core::Result<std::vector<domain::OrderLineRow>> ListOrderLinesByMovCOD(const core::Context&, std::int64_t) override { return {}; }
  core::Result<std::vector<domain::PaymentRow>> ListPaymentsByMovCOD(const core::Context&, std::int64_t) override { return {}; }
  core::Result<std::vector<domain::IntegrationOrder>> ListRecent(const core::Context&, int) override { return {}; }
};

TEST_F(ConfirmationTest, TicksAndScanSchedule) {
  testsupport::LogCapture cap;
  auto reader = std::make_shared<CountingReader>();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  core::FakeClock clock;
  // The context is copied into the thread's function, and cancel still reaches the copy. The other
  // captures are references, so the thread must be joined before they go out of scope.
  std::thread t([&, ctx = ctx] {
    RunConfirmationLoop(ctx, ConfirmationLoopDeps{reader, repo_, reg_, hub_, nullptr, audit_}, 2s, clock);
  });
  // The clock may move only once the loop is asleep; an earlier advance could pass before the
  // ticker has set its first wait.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(reader->Count("I"), 0);  // nothing at the start
  int passes = 0;
  // Waits up to 2 s of real time (400 times 5 ms) for the other thread. The final comparison is
  // exact, so an extra pass fails as well.
  auto waitPasses = [&](int n) {
    for (int i = 0; i < 400 && reader->Count("I") < n; ++i) std::this_thread::sleep_for(5ms);
    return reader->Count("I") == n;
  };
  clock.Advance(4s);
  // A short real pause gives a wrongly early pass the chance to show itself before the count is
  // checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader->Count("I"), 0);
  clock.Advance(1s);  // an interval of 2 s runs every 5 s
  ASSERT_TRUE(waitPasses(++passes));
  // The loop sleeps again only after Tick has returned, so both scans of the first tick are
  // finished when they are counted.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(reader->Count("P"), 1);
  EXPECT_EQ(reader->Count("A"), 1);
  while (passes < 12) {  // ticks 2 to 12: passes only
    clock.Advance(5s);
    ASSERT_TRUE(waitPasses(++passes));
  }
  EXPECT_EQ(reader->Count("P"), 1);
  clock.Advance(5s);  // tick 13
  ASSERT_TRUE(waitPasses(++passes));
  // The A listing is the last of the tick, so once it is counted the P listing has been counted
  // too.
  for (int i = 0; i < 400 && reader->Count("A") < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(reader->Count("P"), 2);
  EXPECT_EQ(reader->Count("A"), 2);
  cancel();
  t.join();
  auto on = cap.log.FindJson("msg", "ativo");
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["component"], "confirmation_loop");
  // The log shows the 5 s in use and not the 2 s that were passed in.
  EXPECT_DOUBLE_EQ((*on)["poll_interval_s"].get<double>(), 5.0);
  EXPECT_TRUE(cap.log.FindJson("msg", "encerrado"));
  EXPECT_EQ(confirmationInterval(3s), 3s);

  // Without a reader or a writer it returns at once.
  RunConfirmationLoop(core::Context::Background(), ConfirmationLoopDeps{nullptr, repo_, reg_, hub_, nullptr, audit_}, 5s);
}

}  // namespace
}  // namespace quintaro::app
