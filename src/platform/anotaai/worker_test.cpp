// The ingest worker against the fake Anota AI gateway, the order store on the test MariaDB, the
// real orchestrator and the real hub read through a WebSocket client.
#include "platform/anotaai/worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/clock.hpp"

#include "app/orchestrator.hpp"
#include "platform/anotaai/worker_test_util.hpp"
#include "platform/kit/connector_test_util.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::anotaai {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeAAPeer;
using testsupport::Fault;

// Forwards to the real store; hooks let a test act as another writer or fail one read.
class HookedStore final : public ports::AnotaAiStore {
 public:
  // Holds a share of the wrapped store. With no hook set, each call goes through unchanged, so a
  // pass behaves as it would on the real store.
  explicit HookedStore(std::shared_ptr<ports::AnotaAiStore> s) : s_(std::move(s)) {}
  core::Result<void> AAApplyReceivedOrder(const core::Context& ctx, std::string_view a, std::string_view o,
                                          std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override {
    // Runs inside the worker's own call, after the placeholder and the document fetch but before
    // the write. A test can therefore change the row at the last moment before the import.
    if (before_apply) before_apply(o);
    return s_->AAApplyReceivedOrder(ctx, a, o, raw, patch, lines, payments);
  }
  core::Result<std::optional<std::string>> AAGetOrderConta(const core::Context& ctx, std::string_view o) override {
    return s_->AAGetOrderConta(ctx, o);
  }
  core::Result<ports::OrderStatusRef> AAGetOrderStatus(const core::Context& ctx, std::string_view a,
                                                       std::string_view o) override {
    return s_->AAGetOrderStatus(ctx, a, o);
  }
  core::Result<void> AAInsertPlaceholder(const core::Context& ctx, std::string_view a, std::string_view o,
                                         std::string_view e) override {
    return s_->AAInsertPlaceholder(ctx, a, o, e);
  }
  core::Result<std::vector<std::string>> AAListImportedOpenOrderIDs(const core::Context& ctx,
                                                                    std::string_view a) override {
    // Answers with an error and leaves the database alone. The pending list still comes from the
    // real store, so the two halves of the reconciliation can be told apart.
    if (fail_imported_list) return std::unexpected(core::Fail("list imported: connection lost"));
    return s_->AAListImportedOpenOrderIDs(ctx, a);
  }
  core::Result<std::vector<std::string>> AAListPendingOrderIDs(const core::Context& ctx, std::string_view a) override {
    return s_->AAListPendingOrderIDs(ctx, a);
  }
  core::Result<bool> AAMarkCancelled(const core::Context& ctx, std::string_view a, std::string_view o) override {
    return s_->AAMarkCancelled(ctx, a, o);
  }
  core::Result<bool> AARememberCancellation(const core::Context& ctx, std::string_view a, std::string_view o,
                                            std::string_view e) override {
    return s_->AARememberCancellation(ctx, a, o, e);
  }
  core::Result<bool> AAOrderRowExists(const core::Context& ctx, std::string_view a, std::string_view o) override {
    return s_->AAOrderRowExists(ctx, a, o);
  }
  core::Result<bool> AASetStatus(const core::Context& ctx, std::string_view a, std::string_view o,
                                 std::string_view st) override {
    return s_->AASetStatus(ctx, a, o, st);
  }
  core::Result<bool> AAUpdateStatusIFood(const core::Context& ctx, std::string_view a, std::string_view o,
                                         std::string_view st) override {
    return s_->AAUpdateStatusIFood(ctx, a, o, st);
  }

  // Receives the order id as the worker passes it. Empty by default, which means no hook.
  std::function<void(std::string_view order)> before_apply;
  // Stays in force until a test clears it, so set it only after the passes that prepare the stored
  // orders.
  bool fail_imported_list = false;

 private:
  std::shared_ptr<ports::AnotaAiStore> s_;
};

// Runs real passes with the worker's store wrapped in the hooks, while the orchestrator writes
// through `repo_` directly. The hooks therefore touch only the worker's own calls. Row, audit and
// message checks read what those passes left behind.
class AAIngestTest : public kit::testing::ConnectorTest {
 public:
  void SetUp() override {
    resetOAuthSources();
    ConnectorTest::SetUp();
    // A skip or fatal failure in the base set-up returns only from that function. Without this
    // check the lines below would go on with a repository that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = testutil::NewTestClient(testutil::ReadyConfig(peer_, cache_.Str()));
    orch_ = app::NewOrchestrator(repo_, repo_, repo_, audit_);
    store_ = std::make_shared<HookedStore>(repo_);
    // `AutoAccept` reads `auto_accept_` each time it is asked, so a test may turn the switch
    // between passes without building the dependencies again.
    deps_ = IngestDeps{.Store = store_,
                       .Importer = orch_,
                       .AutoAccept = [this] { return auto_accept_; },
                       .Hub = hs_->hub(),
                       .Health = health_,
                       .Audit = audit_};
  }
  void TearDown() override {
    ConnectorTest::TearDown();
    resetOAuthSources();
  }

  // Runs on the test's own thread and returns when the pass is over, so assertions can follow at
  // once without waiting.
  void Pass() { RunOnce(ctx_, *client_, deps_); }
  // Writes the letter straight into the table, past the store's rules on which status may follow
  // which. The row is found by order id alone, so ids must not repeat within a test.
  void SetStatus(const std::string& order, const std::string& st) {
    db().Exec("UPDATE ifoodmovimento SET STATUS = '" + st + "' WHERE CODPEDIDO = '" + order + "'");
  }
  // NULL reads as an empty string, so a column that was never written and one written empty look
  // the same here.
  std::string column(const std::string& order, const std::string& col) {
    return scalar("SELECT COALESCE(" + col + ", '') FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'");
  }
  std::size_t fetches(const std::string& order) { return peer_.documents().Fetches(order); }
  // Counts the accept requests for all orders since the test began. A test that runs several
  // passes has to compare with an earlier count.
  std::size_t accepts() {
    std::size_t n = 0;
    for (const auto& r : peer_.APIRequests()) n += r.Path().find("/order/accept/") != std::string::npos;
    return n;
  }
  // Stores the order as imported ("P") with automatic acceptance off, then gives it `st`.
  void Stored(const std::string& order, const std::string& st) {
    // With the switch on, the intake would go on to accept the order and it would not stay at "P".
    // The old value is put back before the assertion, so a failed one does not leave the switch
    // off.
    const bool was = auto_accept_;
    auto_accept_ = false;
    peer_.documents().Put(order, testutil::Doc(order));
    peer_.SetList(testutil::List({{order, "0"}}));
    Pass();
    auto_accept_ = was;
    // A fatal assertion in a helper leaves only the helper; the calling test carries on and
    // reports its own failures too.
    ASSERT_EQ(status(order), "P");
    if (st != "P") SetStatus(order, st);
    // Drops the audit entries and hub messages of the preparation, so later checks see only the
    // pass under test.
    audit_->Clear();
    (void)messages();
  }

  core::Context ctx_ = core::Context::Background();
  // Declared before the client, as is the fake gateway, so both are destroyed after it.
  testsupport::TempDir cache_;
  FakeAAPeer peer_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<app::Orchestrator> orch_;
  std::shared_ptr<HookedStore> store_;
  IngestDeps deps_;
  bool auto_accept_ = false;
};

TEST_F(AAIngestTest, NewOrderIsStoredAnnouncedOnceThenOnlySynced) {
  // Created a day ago: the platform lists only live orders, so no age rule drops it.
  peer_.documents().Put("n1", testutil::Doc("n1", 0, 2, testutil::CreatedAgo(std::chrono::hours(24))));
  // Three entries must come to one order: the blank id is skipped and the second "n1" starts no
  // second intake. That gives one row, one archived file and one message.
  peer_.SetList(testutil::List({{"n1", "0"}, {" ", "0"}, {"n1", "0"}}));  // blank and repeated ids
  Pass();

  EXPECT_EQ(status("n1"), "P");
  // The placeholder records the listed check code as its event, here 0, and the import leaves that
  // column as it was.
  EXPECT_EQ(column("n1", "IDEVENTOPLATAFORMA"), "check=0");
  EXPECT_EQ(archivedFiles(), 1);
  EXPECT_EQ(messages(), std::vector<std::string>{"new_order n1"});
  const auto s = steps("n1");
  ASSERT_GE(s.size(), 5u) << ::testing::PrintToString(s);
  EXPECT_EQ(s[0], "event_received/RES");
  EXPECT_EQ(s.back(), "order_saved/INT") << ::testing::PrintToString(s);
  EXPECT_TRUE(health_->LookupAccount("AA", "loja1"));

  // The row is now at "P" and the order is still listed with check 0, so this pass has nothing to
  // do: no audit entry, no message, and the fetch count stays at 1.
  audit_->Clear();
  Pass();
  EXPECT_EQ(status("n1"), "P");
  EXPECT_TRUE(steps("n1").empty()) << ::testing::PrintToString(steps("n1"));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(fetches("n1"), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodmovimento"), 1);
}

TEST_F(AAIngestTest, EachListedOrderByCheckAndStoredRow) {
  struct Case {
    const char* name;
    std::string stored;  // "" no row; else the letter after a normal intake
    std::string check;   // as listed (raw JSON)
    std::string want_status;
    std::string want_statusifood;  // "" not checked
    // The first audit steps expected, in order. Empty means the pass must write none for this
    // order.
    std::vector<std::string> want_steps;
  };
  // The outcome depends on the check code and the stored letter together. Code 4 turns a
  // placeholder at "X" into "R" but leaves a concluded "F" alone, and code 1 releases a "P" yet
  // creates no row for an unknown order. The text " 1 " counts as 1, while `true` changes nothing.
  const Case cases[] = {
      {"accepted elsewhere, unknown", "", "1", "", "", {}},
      {"accepted elsewhere, pending, switch off", "P", "1", "A", "CONFIRMED",
       {"auto_import/INT"}},
      {"accepted elsewhere, check as text", "P", "\" 1 \"", "A", "CONFIRMED", {"auto_import/INT"}},
      {"cancelled, concluded", "F", "4", "F", "", {}},
      {"cancelled, refused already", "R", "41", "R", "", {}},
      {"cancelled, placeholder", "X", "4", "R", "", {"platform_status/RES"}},
      {"cancelled, released", "A", "-4", "R", "", {"platform_status/RES"}},
      {"cancelled, unknown", "", "5", "", "", {}},
      {"later step", "P", "2", "P", "", {}},
      {"check as boolean", "P", "true", "P", "", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows of earlier cases stay in the table, and the next pass may fetch them again because they
    // left the list. A fresh id keeps each case's row, steps and fetch count its own.
    const std::string order = "o" + std::to_string(n++);
    if (!c.stored.empty()) Stored(order, c.stored);
    // This document always says check 0, so a change of status can only come from the code in the
    // list.
    peer_.documents().Put(order, testutil::Doc(order));
    // The baseline is 1 for an order that went through `Stored` and 0 for one without a row.
    const std::size_t before = fetches(order);
    peer_.SetList(testutil::List({{order, c.check}}));
    Pass();
    EXPECT_EQ(status(order), c.want_status);
    if (!c.want_statusifood.empty()) {
      EXPECT_EQ(column(order, "STATUSIFOOD"), c.want_statusifood);
    }
    // The orchestrator's own entries follow a release.
    const auto got = steps(order);
    // Compares only as many entries as the case names. If fewer were written, the shorter vector
    // differs from the expected one and the check fails.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + std::min(got.size(), c.want_steps.size())),
              c.want_steps)
        << ::testing::PrintToString(got);
    // With no steps expected, the comparison above is of two empty vectors and would pass whatever
    // was written, so this case needs a check of its own.
    if (c.want_steps.empty()) {
      EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);
    }
    EXPECT_EQ(fetches(order), before) << "a listed order is never fetched again";
    EXPECT_TRUE(messages().empty());
    audit_->Clear();
  }
  // Releasing an order already accepted on the panel is a local matter: the cases that end in "A"
  // got there without an accept request.
  EXPECT_EQ(accepts(), 0u);
}

TEST_F(AAIngestTest, FailedFetchLeavesThePlaceholderForTheNextPass) {
  // The fault answers one fetch only, so the first pass fails after the placeholder is written and
  // the second one gets the document.
  peer_.faults().Set("get", Fault::Status(404, 1));
  peer_.documents().Put("f1", testutil::Doc("f1"));
  peer_.SetList(testutil::List({{"f1", "0"}}));
  Pass();
  EXPECT_EQ(status("f1"), "X");
  EXPECT_EQ(steps("f1").back(), "fetch_order/ERR");

  audit_->Clear();
  Pass();
  EXPECT_EQ(status("f1"), "P");
  // A row still at "X" counts as unfinished. The second pass resumes it under this step and fills
  // the same row, hence the count of 1 below.
  EXPECT_EQ(steps("f1").front(), "placeholder_retry/INT");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodmovimento WHERE CODPEDIDO = 'f1'"), 1);
  EXPECT_EQ(messages(), std::vector<std::string>{"new_order f1"});
}

TEST_F(AAIngestTest, AutomaticAcceptanceByTheGatewaysAnswer) {
  struct Case {
    const char* name;
    std::vector<Answer> answer;  // empty: accepted
    std::string want_status;
    std::string want_step;
  };
  // The HTTP status weighs more than the body. A 200 accepts even with HTML, a 422 whose text
  // speaks of a cancellation gives "R", and a 429 with such a text leaves the order at "P" with
  // "confirm/ERR".
  const Case cases[] = {
      {"accepted", {}, "A", "auto_import/INT"},
      {"accepted with an HTML body", {Answer::Text(200, "<html>ok</html>")}, "A", "auto_import/INT"},
      {"refused, already cancelled", {Answer::Json(422, R"({"message":"Pedido CANCELADO pelo cliente"})")}, "R",
       "platform_status/RES"},
      {"refused by a failing gateway", {Answer::Json(500, R"({"message":"erro"})")}, "P", "confirm/ERR"},
      {"rate-limited, though the body says cancelled", {Answer::Json(429, R"({"message":"cancelado"})")}, "P",
       "confirm/ERR"},
  };
  auto_accept_ = true;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = "a" + std::to_string(n++);
    if (!c.answer.empty()) peer_.orderActions().Script("accept", c.answer);
    peer_.documents().Put(order, testutil::Doc(order));
    peer_.SetList(testutil::List({{order, "0"}}));
    Pass();
    EXPECT_EQ(status(order), c.want_status);
    const auto got = steps(order);
    // Searched for anywhere in the list, since the intake's steps come before it and others may
    // follow.
    EXPECT_NE(std::find(got.begin(), got.end(), c.want_step), got.end()) << ::testing::PrintToString(got);
    // A failed acceptance is never tried again on a later pass.
    const std::size_t sent = accepts();
    // The order is still listed with check 0 and the switch is still on, so a second attempt would
    // show as one more accept request.
    Pass();
    EXPECT_EQ(accepts(), sent);
    audit_->Clear();
  }
}

TEST_F(AAIngestTest, EmptyListRefetchesStoredOrdersAndMarksTheCancelled) {
  Stored("p1", "P");
  Stored("p2", "P");
  Stored("i1", "A");
  Stored("i2", "C");
  // Replaced only now because `Stored` puts a document with check 0. The list will be empty, so
  // these documents are the only source of the cancellations 4 and 42.
  peer_.documents().Put("p1", testutil::Doc("p1", 4));
  peer_.documents().Put("i1", testutil::Doc("i1", 42));
  peer_.documents().Put("i2", "<html>not json</html>");  // does not read: check 0, unchanged
  // A 204 reads as an empty list and not as a failure, so the pass goes on to the reconciliation
  // and the account counts as alive.
  peer_.faults().Set("list", Fault::Status(204, 1));
  // Taken after all four are stored: the passes that stored "i1" and "i2" did not list "p2" and so
  // fetched it again already.
  const std::size_t p2_before = fetches("p2");
  Pass();
  EXPECT_EQ(status("p1"), "R");
  EXPECT_EQ(status("p2"), "P");
  EXPECT_EQ(status("i1"), "R");
  EXPECT_EQ(status("i2"), "C");
  EXPECT_EQ(fetches("p2"), p2_before + 1);
  EXPECT_EQ(steps("p1"), std::vector<std::string>{"platform_status/RES"});
  EXPECT_EQ(steps("i1"), std::vector<std::string>{"platform_status/RES"});
  EXPECT_TRUE(health_->LookupAccount("AA", "loja1"));
}

TEST_F(AAIngestTest, ListFailureMarksHealthAndAudits) {
  peer_.faults().Set("list", Fault::Status(500, 1, "falhou"));
  Pass();
  auto h = health_->LookupAccount("AA", "loja1");
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->LastErrMsg.empty());
  ASSERT_FALSE(audit_->Entries().empty());
  EXPECT_EQ(audit_->Entries().back().Acao, "polling");
  EXPECT_EQ(audit_->Entries().back().Direcao, "ERR");

  // Valid JSON of the wrong shape, sent with a successful answer, must be audited as a decoding
  // failure and not taken for an empty list.
  peer_.SetList("[1,2]");
  audit_->Clear();
  Pass();
  ASSERT_FALSE(audit_->Entries().empty());
  EXPECT_EQ(audit_->Entries().back().Info.rfind("decode failed: ", 0), 0u) << audit_->Entries().back().Info;
}

TEST_F(AAIngestTest, TokenMissingNoticeOnceUntilTheSettingsChange) {
  testsupport::LogCapture cap;
  auto cfg = testutil::ReadyConfig(peer_, cache_.Str());
  cfg.Token.clear();
  client_->SetConfig(cfg);
  ASSERT_EQ(client_->NotReadyReason().code, "AA_TOKEN_MISSING");
  // Counts over the whole test, so the expected values run 1, 2, 3 as each new notice is added.
  auto notices = [&] { return cap.log.FindAll("polling ocioso").size(); };
  warnNotReady(*client_, health_);
  warnNotReady(*client_, health_);
  EXPECT_EQ(notices(), 1u);
  EXPECT_FALSE(health_->LookupAccount("AA", "loja1"));
  // The same settings once more: setting them is enough to let the notice through again, even
  // though the reason has not changed.
  client_->SetConfig(cfg);
  warnNotReady(*client_, health_);
  warnNotReady(*client_, health_);
  EXPECT_EQ(notices(), 2u);

  // Any other reason marks the health on every call.
  cfg = testutil::ReadyConfig(peer_, cache_.Str());
  cfg.ClientID.clear();
  client_->SetConfig(cfg);
  warnNotReady(*client_, health_);
  EXPECT_TRUE(health_->LookupAccount("AA", "loja1"));
  EXPECT_EQ(notices(), 3u);
}

}  // namespace
}  // namespace quintaro::anotaai

namespace quintaro::anotaai {
namespace {

TEST_F(AAIngestTest, HangingGatewayEndsThePassWithNothingHalfWritten) {
  // The pass's own deadline is 60 s; the caller's shorter one stands in for it, with room for the
  // listing and the placeholder before the hang on a machine busy with the whole suite.
  peer_.faults().Set("get", Fault::Delay(std::chrono::seconds(20)));
  peer_.documents().Put("h1", testutil::Doc("h1"));
  peer_.SetList(testutil::List({{"h1", "0"}}));
  // The hang of 20 s outlasts this deadline of 5 s, so the pass must end by its context and not by
  // the gateway's answer.
  auto [ctx, cancel] = core::WithTimeout(ctx_, std::chrono::seconds(5));
  RunOnce(ctx, *client_, deps_);
  cancel();
  // The row left at "X" is what lets a later pass take the order up again; no order line, file or
  // message may exist before the document is in.
  EXPECT_EQ(status("h1"), "X");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifooddetmovimento"), 0);
  EXPECT_EQ(archivedFiles(), 0);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(steps("h1").back(), "fetch_order/ERR") << ::testing::PrintToString(steps("h1"));
}

}  // namespace
}  // namespace quintaro::anotaai

namespace quintaro::anotaai {
namespace {

TEST_F(AAIngestTest, InactiveAccountNeverPollsAndIsForgottenOnEveryTick) {
  core::FakeClock clock;
  deps_.Clock = &clock;
  client_->SetActive(false);
  // Entered by hand so there is something to forget; the loop's effect shows as this entry
  // disappearing.
  health_->MarkAccountAlive("AA", "loja1");
  auto [ctx, cancel] = core::WithCancel(ctx_);
  std::jthread loop([&, ctx = ctx] { RunIngestLoop(ctx, client_, deps_); });
  // The loop works on another thread, so this waits in real time, at most 1000 times 2 ms, for the
  // entry to go.
  auto forgotten = [&] {
    for (int i = 0; i < 1000 && health_->LookupAccount("AA", "loja1"); ++i) std::this_thread::sleep_for(2ms);
    return !health_->LookupAccount("AA", "loja1");
  };
  // The fake clock may move only once the loop sleeps on it. Advanced earlier, the time would pass
  // before the loop began its wait and the tick would be missed.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_TRUE(health_->LookupAccount("AA", "loja1"));  // the start itself does nothing
  for (int tick = 0; tick < 2; ++tick) {
    SCOPED_TRACE(tick);
    clock.Advance(std::chrono::minutes(5));
    EXPECT_TRUE(forgotten());
    ASSERT_TRUE(clock.WaitForSleepers(1));
    // Put back so the next round again has an entry whose removal can be seen.
    health_->MarkAccountAlive("AA", "loja1");
  }
  // The loop runs until its context ends, so the cancel must come before the join or the join
  // would never return.
  cancel();
  loop.join();
  EXPECT_TRUE(peer_.APIRequests().empty());
}

}  // namespace
}  // namespace quintaro::anotaai

namespace quintaro::anotaai {
namespace {

TEST_F(AAIngestTest, AnotherWriterFinishingTheOrderFirstIsNoFailure) {
  store_->before_apply = [this](std::string_view o) {
    // Goes through `repo_` and not `store_`, which would call this hook again. The row leaves "X"
    // here, so the worker's own import that follows is refused.
    ASSERT_TRUE(repo_->AAApplyReceivedOrder(ctx_, "loja1", o, testutil::Doc(std::string(o)), {}, {}, {}));
  };
  peer_.documents().Put("w1", testutil::Doc("w1"));
  peer_.SetList(testutil::List({{"w1", "0"}}));
  Pass();
  EXPECT_EQ(status("w1"), "P");
  const auto s = steps("w1");
  EXPECT_EQ(std::count(s.begin(), s.end(), "order_saved/ERR"), 0) << ::testing::PrintToString(s);
  // The worker that lost the race stays silent: announcing the order is left to the writer that
  // stored it.
  EXPECT_TRUE(messages().empty());
}

TEST_F(AAIngestTest, ReconciliationGoesOnWithThePendingWhenTheImportedListFails) {
  Stored("p1", "P");
  Stored("i1", "A");
  peer_.documents().Put("p1", testutil::Doc("p1", 5));
  peer_.documents().Put("i1", testutil::Doc("i1", 5));
  // Set after both orders are stored. In the pass below "p1" is found through the pending list and
  // gets its cancellation, while "i1" is never looked up and stays at "A" although its document
  // says 5.
  store_->fail_imported_list = true;
  peer_.SetList(testutil::List({}));
  Pass();
  EXPECT_EQ(status("p1"), "R");
  EXPECT_EQ(status("i1"), "A");
}

}  // namespace
}  // namespace quintaro::anotaai
