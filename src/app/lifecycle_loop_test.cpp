/*
 * Exercises the order life-cycle loop against a real database, with a fake marketplace, a
 * recording hub and audit writer, and a hand-moved clock. Tests insert an integration row and
 * usually its sale, run a tick or one step, then read back the letters in both tables, the
 * marketplace calls, the audit entries, the hub messages and the captured log. Row ages come from
 * the database's NOW(), while retry waits and the hourly pause follow the fake clock, so a test
 * moves time by backdating rows or advancing the clock.
 */
#include "app/lifecycle_loop.hpp"

#include <gtest/gtest.h>

#include "app/loop_test_util.hpp"
#include "ports/errors.hpp"

namespace quintaro::app {
namespace {

using namespace std::chrono_literals;

// Shared bench for the tests: one "IF" provider and a loop wired to the database. The loop holds a
// reference to clock_, which lives in the base class and so outlives loop_.
class LifecycleLoopTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // Returning from the base SetUp doesn't end this one. Without this check a skipped or failed
    // database setup would go on to use a registry that was never created.
    if (IsSkipped() || HasFatalFailure()) return;
    provider_ = std::make_shared<testsupport::FakeProvider>("IF");
    reg_->Register(provider_);
    // The same repository serves as sale reader, sale writer, order writer and retention cleaner,
    // so every step works on the tables the tests query.
    loop_ = std::make_unique<LifecycleLoop>(LifecycleLoopDeps{repo_, repo_, repo_, hub_, repo_, reg_, audit_}, clock_);
  }
  // An integration row and its sale.
  void order(const std::string& order, const std::string& status, int sale, const std::string& sale_status,
             const std::string& statusifood, const std::string& aberto = "S", const std::string& tipo = "E",
             const std::string& platform = "IF") {
    // NOW() makes the row fresh, which keeps the age-based archiving in a full tick away from it.
    // Values are joined straight into the SQL, so arguments must not contain quotes.
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, SERVIDOR, DATAHORAPEDIDO) VALUES ('" +
                          order + "', '" + platform + "', '" + status + "', 'caixa2', NOW())"));
    // CODPEDIDOIFOOD ties the sale to its row. The sale has two letters: STATUS is the ERP's own
    // progress and STATUSIFOOD is what the loop reads and rewrites, so sale "T" with "I" means
    // dispatched in the ERP but not yet pushed.
    ASSERT_TRUE(db().Exec("INSERT INTO movimento (COD, CODPEDIDOIFOOD, STATUS, STATUSIFOOD, ABERTO, TIPOATENDIMENTO) "
                          "VALUES (" +
                          std::to_string(sale) + ", '" + order + "', '" + sale_status + "', '" + statusifood + "', '" +
                          aberto + "', '" + tipo + "')"));
  }
  std::string sale(int cod) {
    return scalar("SELECT STATUSIFOOD FROM movimento WHERE COD = " + std::to_string(cod));
  }
  // Looks only for exactly one copy in the archive table; it does not check that the live row is
  // gone.
  bool archived(const std::string& order) {
    return scalar("SELECT COUNT(*) FROM ifoodmovimentoam WHERE CODPEDIDO = '" + order + "'") == "1";
  }
  std::shared_ptr<testsupport::FakeProvider> provider_;
  std::unique_ptr<LifecycleLoop> loop_;
};

// One tick over twelve orders, each a different combination of sale letters, row letter and
// marketplace answer. Sharing the tick also shows that a failing order doesn't hold up the others.
TEST_F(LifecycleLoopTest, PushTable) {
  testsupport::LogCapture cap;
  provider_->SetAnswer([this](const core::Context&, std::string_view step, std::string_view order) -> core::Result<void> {
    if (order == "adv") return core::Fail(ports::AlreadyAdvanced(core::Error("dispatch: status 409")));
    if (order == "gone") return core::Fail("ready: status 410 gone");
    // A 404 depends on the step: on conclude it counts as already finished and the order moves to
    // F, while on dispatch (d404) it is an ordinary failure that leaves both letters alone.
    if (order == "c404" && step == "conclude") return core::Fail("conclude: status 404 not found");
    if (order == "d404") return core::Fail("dispatch: status 404 not found");
    // Cancels the row while the dispatch call is under way. The later write must not overwrite
    // that R: the sale still goes to T, but the row stays R and there is no status_change entry or
    // message.
    if (order == "racing") db().Exec("UPDATE ifoodmovimento SET STATUS = 'R' WHERE CODPEDIDO = 'racing'");
    return {};
  });
  order("disp", "C", 1, "T", "I");
  order("ready", "T", 2, "A", "V");
  order("concl", "V", 3, "A", "T", "N", "E");
  // Closed sale (ABERTO "N") still at "I": it is concluded directly, with no dispatch or ready
  // call first.
  order("closedI", "C", 4, "A", "I", "N", "A");
  order("cancel", "R", 5, "T", "I");
  order("adv", "C", 6, "F", "I");
  order("gone", "T", 7, "A", "V");
  order("c404", "C", 8, "A", "T", "N", "E");
  order("d404", "C", 9, "T", "I");
  order("racing", "C", 10, "T", "I");
  order("noprov", "C", 11, "T", "I", "S", "E", "ZZ");
  order("open", "C", 12, "A", "I");  // nothing due: sale open, not dispatched
  loop_->Tick(ctx_);

  struct Case {
    std::string order;
    int sale;
    std::string calls, want_sale, want_row;
    std::vector<std::string> want_steps;
    std::string want_message;  // "" for none
    bool want_archived;
  };
  const std::vector<Case> cases = {
      {"disp", 1, "dispatch", "T", "T", {"dispatch/REQ", "status_change/INT"}, "order_dispatched", false},
      {"ready", 2, "ready", "I", "V", {"ready_for_pickup/REQ", "status_change/INT"}, "order_ready_pickup", false},
      {"concl", 3, "conclude", "F", "F", {"conclude/REQ", "status_change/INT", "archive/INT"}, "order_concluded", true},
      {"closedI", 4, "conclude", "F", "F", {"conclude/REQ", "status_change/INT", "archive/INT"}, "order_concluded", true},
      {"cancel", 5, "", "I", "R", {}, "", false},
      {"adv", 6, "dispatch", "T", "T", {"dispatch/INT", "status_change/INT"}, "order_dispatched", false},
      {"gone", 7, "ready", "I", "V", {"ready_for_pickup/INT", "status_change/INT"}, "order_ready_pickup", false},
      {"c404", 8, "conclude", "F", "F", {"conclude/INT", "status_change/INT", "archive/INT"}, "order_concluded", true},
      {"d404", 9, "dispatch", "I", "C", {"dispatch/ERR"}, "", false},
      {"racing", 10, "dispatch", "T", "R", {"dispatch/REQ"}, "", false},
      {"noprov", 11, "", "I", "C", {"dispatch/ERR"}, "", false},
      {"open", 12, "", "I", "C", {}, "", false},
  };
  const auto messages = hub_->Summary();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    std::string calls;
    for (const auto& call : provider_->Calls()) {
      // A recorded call reads as step, space, order. The leading space in the match stops one
      // order's name from matching the tail of another, and the text before the first space is the
      // step.
      if (call.ends_with(" " + c.order)) calls += (calls.empty() ? "" : ",") + call.substr(0, call.find(' '));
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(sale(c.sale), c.want_sale);
    if (c.want_archived) {
      EXPECT_TRUE(archived(c.order));
    } else {
      // want_row is compared only for orders expected to stay in the live table, since status()
      // reads from there.
      EXPECT_EQ(status(c.order), c.want_row);
    }
    EXPECT_EQ(steps(c.order), c.want_steps);
    int sent = 0;
    for (const auto& m : messages) sent += m.starts_with(c.want_message + " " + c.order + " ");
    EXPECT_EQ(sent, c.want_message.empty() ? 0 : 1);
  }
  EXPECT_EQ(entry("disp", "status_change", "INT")->Info, "STATUS C->T (dispatched)");
  EXPECT_EQ(entry("ready", "status_change", "INT")->Info, "STATUS T->V (ready for pickup)");
  auto ci = entry("closedI", "status_change", "INT");
  EXPECT_EQ(ci->Info, "STATUS I->F (concluded)");
  // The starting letter here matches the sale's I, not the row's C. For "disp" above it is the
  // row's C, although that sale was also at I.
  EXPECT_EQ(ci->StatusDe, "I");
  EXPECT_EQ(entry("c404", "conclude", "INT")->Info, "platform already advanced/concluded: conclude: status 404 not found");
  EXPECT_TRUE(entry("adv", "dispatch", "INT")->Info.starts_with("skipped (platform already advanced): "));
  EXPECT_TRUE(entry("adv", "dispatch", "INT")->Info.ends_with("dispatch: status 409"));
  EXPECT_EQ(entry("gone", "ready_for_pickup", "INT")->Info, "skipped (order gone on platform): ready: status 410 gone");
  EXPECT_EQ(entry("d404", "dispatch", "ERR")->Info, "dispatch failed: dispatch: status 404 not found");
  EXPECT_EQ(entry("noprov", "dispatch", "ERR")->Info, "no provider registered for platform — skipped");
  EXPECT_EQ(entry("concl", "archive", "INT")->Info, "order moved to AM tables");
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.starts_with("order_archived concl "); }), 1);
  EXPECT_TRUE(cap.log.FindJson("msg", "pedido cancelado — status mantido"));
  EXPECT_TRUE(cap.log.FindJson("code", "LIFECYCLE_CONCLUDE_NOT_FOUND"));

  // After the ready step the sale is back at "I"; once the ERP dispatches it, the dispatch follows.
  ASSERT_TRUE(db().Exec("UPDATE movimento SET STATUS = 'T' WHERE COD = 2"));
  // Sale 2 now has the same letters as "disp" did, T and I, so the row goes on from V to T.
  loop_->processDispatch(ctx_);
  EXPECT_EQ(status("ready"), "T");
  EXPECT_EQ(sale(2), "T");
}

// A marketplace that keeps answering 500 is retried for six hours, then the order is moved on
// locally as if the dispatch had worked.
TEST_F(LifecycleLoopTest, GiveUpAfterSixHours) {
  testsupport::LogCapture cap;
  provider_->SetAnswer([](const core::Context&, std::string_view, std::string_view) -> core::Result<void> {
    return core::Fail("dispatch: status 500 erro interno");
  });
  order("stubborn", "C", 1, "T", "I");
  int calls = 0;
  const auto start = clock_.SteadyNow();
  // The seven-hour bound ends the loop if the order is never given up. Each pass is one minute,
  // and a pass in which the gate holds the order back adds no call.
  while (status("stubborn") == "C" && clock_.SteadyNow() - start < 7h) {
    const auto before = provider_->Calls().size();
    loop_->processDispatch(ctx_);
    calls += provider_->Calls().size() - before;
    clock_.Advance(1min);
  }
  EXPECT_EQ(status("stubborn"), "T");
  EXPECT_EQ(sale(1), "T");
  EXPECT_GE(clock_.SteadyNow() - start, 6h);
  EXPECT_LT(clock_.SteadyNow() - start, 6h + 6min);
  // Six hours are 360 one-minute passes, but only 71 to 84 may reach the marketplace. That fits
  // retries settling at about five minutes apart: 360 / 5 = 72, plus a few quicker ones at the
  // start.
  EXPECT_GT(calls, 70);
  EXPECT_LT(calls, 85);
  auto gave = cap.log.FindJson("code", "LIFECYCLE_GAVE_UP");
  ASSERT_TRUE(gave);
  EXPECT_EQ((*gave)["msg"], "despacho abandonado — plataforma recusando há tempo demais");
  bool found = false;
  for (const auto& e : audit_->Entries()) {
    found |= e.Direcao == "ERR" && e.Info == "desistiu após 6h0m0s falhando: dispatch: status 500 erro interno";
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(steps("stubborn").back(), "status_change/INT");
  // The first 25 characters are the message name, a space and the order: 16 + 1 + 8.
  EXPECT_EQ(hub_->Summary().back().substr(0, 25), "order_dispatched stubborn");
}

// Counts the purges; deletes nothing.
class CountingCleaner final : public ports::RetentionCleaner {
 public:
  int calls = 0;
  core::Result<std::int64_t> PurgeOldArchiveJSON(const core::Context&, int) override {
    ++calls;
    // This purge fails on purpose. The count still reaches 2 per hourly run, so its failure
    // doesn't keep the audit purge from running.
    return core::Fail("tabela travada");
  }
  core::Result<std::int64_t> PurgeOldAuditLogs(const core::Context&, int) override {
    ++calls;
    return 0;
  }
};

TEST_F(LifecycleLoopTest, HourlyStepsOrphanAgeAndRetention) {
  testsupport::LogCapture cap;
  // None of these rows has a sale. "orphan" and "named" differ only in SERVIDOR, and just the
  // empty one is closed; "stale" and "moving" have the same age, but only the one at P is
  // archived.
  ASSERT_TRUE(db().Exec(
      "INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, SERVIDOR, DATAHORAPEDIDO, TIPOATENDIMENTO) VALUES "
      "('orphan', 'IF', 'A', '', NOW() - INTERVAL 30 HOUR, 'E'), "
      "('named', 'IF', 'A', 'caixa', NOW() - INTERVAL 30 HOUR, 'E'), "
      "('stale', 'IF', 'P', 'x', NOW() - INTERVAL 25 HOUR, 'E'), "
      "('moving', 'IF', 'T', 'x', NOW() - INTERVAL 25 HOUR, 'E')"));
  auto cleaner = std::make_shared<CountingCleaner>();
  // A separate loop with no hub, which is optional, and with the counting cleaner in place of the
  // repository.
  LifecycleLoop loop(LifecycleLoopDeps{repo_, repo_, repo_, nullptr, cleaner, reg_, audit_}, clock_);
  loop.Tick(ctx_);
  // Still in the live table at F: the step that archives concluded orders without a sale doesn't
  // pick it up until the following tick.
  EXPECT_EQ(status("orphan"), "F");
  EXPECT_EQ(status("named"), "A");
  EXPECT_TRUE(archived("stale"));
  EXPECT_EQ(status("moving"), "T");
  EXPECT_EQ(entry("stale", "archive", "INT")->Info, "stale order (>24h) moved to AM tables");
  auto orphan = entry("orphan", "orphan_approved_concluded", "INT");
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->StatusDe + orphan->StatusPara, "AF");
  EXPECT_EQ(cleaner->calls, 2);
  EXPECT_TRUE(cap.log.FindJson("msg", "falha na retenção de ifoodpedidosjson"));

  // Next tick: the orphan, now F without a sale, is archived; the hourly steps wait.
  clock_.Advance(10s);
  loop.Tick(ctx_);
  EXPECT_TRUE(archived("orphan"));
  EXPECT_EQ(entry("orphan", "archive", "INT")->Info, "concluded-on-arrival order moved to AM tables");
  EXPECT_EQ(cleaner->calls, 2);
  // Now 1 h 10 s after the first hourly run, so both purges are due again: 2 + 2 = 4.
  clock_.Advance(1h);
  loop.Tick(ctx_);
  EXPECT_EQ(cleaner->calls, 4);
}

TEST_F(LifecycleLoopTest, RetentionKeepsThirtyAndFourteenDays) {
  testsupport::LogCapture cap;
  // Dates are anchored to CURDATE() so the result doesn't depend on the hour of the run. The limit
  // falls on whole days: 30 days ago at 15:00 is kept even when the test runs later than 15:00.
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodpedidosjson (CODPEDIDO, DATAHORA) VALUES "
                        "('old', CURDATE() - INTERVAL 31 DAY + INTERVAL 15 HOUR), "
                        "('keep', CURDATE() - INTERVAL 30 DAY + INTERVAL 15 HOUR)"));
  ASSERT_TRUE(db().Exec("INSERT INTO ifoodlogs (DATAHORA, CODPEDIDO) VALUES "
                        "(CURDATE() - INTERVAL 15 DAY, 'old'), (CURDATE() - INTERVAL 14 DAY + INTERVAL 1 HOUR, 'keep')"));
  loop_->processRetention(ctx_);
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(CODPEDIDO) FROM ifoodpedidosjson"), "keep");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(CODPEDIDO) FROM ifoodlogs"), "keep");
  auto json = cap.log.FindJson("table", "ifoodpedidosjson");
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["days"], 30);
  EXPECT_EQ((*json)["rows"], 1);
  auto logs = cap.log.FindJson("table", "ifoodlogs");
  ASSERT_TRUE(logs);
  EXPECT_EQ((*logs)["days"], 14);
}

TEST_F(LifecycleLoopTest, FailedListingAndArchiveRetries) {
  testsupport::LogCapture cap;
  order("concl", "V", 3, "A", "F", "N", "E");  // sale at F: due for archiving
  // Taking the archive table away makes the move fail, which starts the retry wait for this order.
  ASSERT_TRUE(db().Exec("RENAME TABLE ifoodmovimentoam TO ifoodmovimentoam_x"));
  loop_->processArchive(ctx_);
  EXPECT_TRUE(cap.log.FindJson("code", "LIFECYCLE_ARCHIVE_FAIL"));
  ASSERT_TRUE(db().Exec("RENAME TABLE ifoodmovimentoam_x TO ifoodmovimentoam"));
  audit_->Clear();
  loop_->processArchive(ctx_);  // the gate holds it back for 10 s
  EXPECT_FALSE(archived("concl"));
  clock_.Advance(10s);
  loop_->processArchive(ctx_);
  EXPECT_TRUE(archived("concl"));

  // Without the sales table the listings fail. Both codes appear after a single tick, so a failed
  // dispatch listing doesn't stop the conclude step.
  ASSERT_TRUE(db().Exec("RENAME TABLE movimento TO movimento_x"));
  loop_->Tick(ctx_);
  EXPECT_TRUE(cap.log.FindJson("code", "LIFECYCLE_DISPATCH_LIST_FAIL"));
  EXPECT_TRUE(cap.log.FindJson("code", "LIFECYCLE_CONCLUDE_LIST_FAIL"));
  ASSERT_TRUE(db().Exec("RENAME TABLE movimento_x TO movimento"));
  // 4 s is below the minimum and becomes the 10 s default, not 5 s; exactly 5 s is accepted as
  // given.
  EXPECT_EQ(lifecycleInterval(4s), 10s);
  EXPECT_EQ(lifecycleInterval(5s), 5s);
}

}  // namespace
}  // namespace quintaro::app
