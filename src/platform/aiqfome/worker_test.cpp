// The ingest worker against the fake aiqfome peer, the order store on the test MariaDB, the real
// orchestrator and the real hub read through a WebSocket client.
#include "platform/aiqfome/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "app/orchestrator.hpp"
#include "platform/aiqfome/worker_test_util.hpp"
#include "platform/kit/connector_test_util.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_aiqfome_peer.hpp"

namespace quintaro::aiqfome {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeAiqFomePeer;
using testsupport::Fault;
using Entry = FakeAiqFomePeer::Entry;

// Entry takes the id as raw JSON text, so Quoted("101") lists it as a JSON string, while a bare
// Entry{"42"} lists a number.
std::string Quoted(const std::string& id) { return "\"" + id + "\""; }

// Forwards to the real store; hooks let a test act as another writer at the right moment.
class HookedStore final : public ports::AiqFomeStore {
 public:
  explicit HookedStore(std::shared_ptr<ports::AiqFomeStore> s) : s_(std::move(s)) {}
  core::Result<void> AFApplyReceivedOrder(const core::Context& ctx, std::string_view a, std::string_view o,
                                          std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override {
    // Runs after the placeholder is stored and before the import reaches the database, so a row
    // changed here is what the real import meets.
    if (before_apply) before_apply(o);
    return s_->AFApplyReceivedOrder(ctx, a, o, raw, patch, lines, payments);
  }
  core::Result<std::optional<std::string>> AFGetOrderConta(const core::Context& ctx, std::string_view o) override {
    return s_->AFGetOrderConta(ctx, o);
  }
  core::Result<ports::OrderStatusRef> AFGetOrderStatus(const core::Context& ctx, std::string_view a,
                                                       std::string_view o) override {
    // The hook runs before the read it announces, so a status it writes is what that read returns.
    // The count is per order and starts at 1; without a hook nothing is counted.
    if (before_status) before_status(o, ++status_reads[std::string(o)]);
    return s_->AFGetOrderStatus(ctx, a, o);
  }
  core::Result<void> AFInsertPlaceholder(const core::Context& ctx, std::string_view a, std::string_view o,
                                         std::string_view e) override {
    return s_->AFInsertPlaceholder(ctx, a, o, e);
  }
  core::Result<bool> AFMarkCancelled(const core::Context& ctx, std::string_view a, std::string_view o) override {
    return s_->AFMarkCancelled(ctx, a, o);
  }
  core::Result<bool> AFRememberCancellation(const core::Context& ctx, std::string_view a, std::string_view o,
                                            std::string_view e) override {
    return s_->AFRememberCancellation(ctx, a, o, e);
  }
  core::Result<bool> AFUpdateStatusIFood(const core::Context& ctx, std::string_view a, std::string_view o,
                                         std::string_view s) override {
    return s_->AFUpdateStatusIFood(ctx, a, o, s);
  }

  std::function<void(std::string_view order)> before_apply;
  std::function<void(std::string_view order, int nth)> before_status;
  // Reads per order, counted over the whole test and not per pass. There is no lock, so a test
  // using before_status should drive the store from one thread.
  std::map<std::string, int> status_reads;

 private:
  std::shared_ptr<ports::AiqFomeStore> s_;
};

// Wires one client for account "loja1" to the fake peer, the real store behind the hooks, and a
// real orchestrator and hub. Each test scripts the peer's lists and documents, runs passes by hand
// or through the loop, then checks the stored row, the audit steps and the operator's messages.
class AFIngestTest : public kit::testing::ConnectorTest {
 public:
  void SetUp() override {
    ConnectorTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so without this
    // check the wiring below would run on a half-built fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = testutil::NewTestClient(testutil::ReadyConfig(peer_.URL()));
    // The orchestrator gets repo_ and not the hooked store, so its own reads and writes neither
    // fire the hooks nor count in status_reads.
    orch_ = app::NewOrchestrator(repo_, repo_, repo_, audit_);
    store_ = std::make_shared<HookedStore>(repo_);
    // AutoAccept captures the fixture and reads auto_accept_ at each call, so a test can flip the
    // setting between passes without rebuilding the deps.
    deps_ = IngestDeps{.Store = store_,
                       .Importer = orch_,
                       .AutoAccept = [this] { return auto_accept_; },
                       .Hub = hs_->hub(),
                       .Health = health_,
                       .Audit = audit_};
  }
  void Pass(bool scan = false) { RunOnce(ctx_, *client_, deps_, scan); }
  // Writes the column by plain SQL, past the store and its transition rules, the way a competing
  // writer's finished change would look to the worker.
  void SetStatus(const std::string& order, const std::string& st) {
    db().Exec("UPDATE ifoodmovimento SET STATUS = '" + st + "' WHERE CODPEDIDO = '" + order + "'");
  }
  // NULL comes back as "", so an expected "" means the column was never filled or was filled with
  // an empty string.
  std::string column(const std::string& order, const std::string& col) {
    return scalar("SELECT COALESCE(" + col + ", '') FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'");
  }
  // Detail rows hang on the header's COD and not on the platform's order id. A placeholder is a
  // header without details, so 0 tells it from an imported order; the default test document yields
  // 4.
  int lines(const std::string& order) {
    return count("SELECT COUNT(*) FROM ifooddetmovimento d JOIN ifoodmovimento m ON d.CODMOV = m.COD WHERE "
                 "m.CODPEDIDO = '" + order + "'");
  }
  // Counts since the peer started, so a test whose setup already fetched the order must compare
  // before and after.
  std::size_t fetches(const std::string& order) { return peer_.http().Requests("GET", "/orders/" + order).size(); }
  std::vector<std::string> reads() {
    std::vector<std::string> out;
    for (const auto& a : peer_.Actions()) {
      if (a.action == "read") out.push_back(a.order_id);
    }
    return out;
  }
  // A placeholder left by an interrupted intake.
  void Stuck(const std::string& order) { ASSERT_TRUE(repo_->AFInsertPlaceholder(ctx_, "loja1", order, "unread")); }
  // Stores the order as imported ("P") with automatic acceptance off.
  void Imported(const std::string& order) {
    // Acceptance is off for this one pass so that the order stops at "P". The old value is put
    // back before the assertion, because a failing ASSERT leaves the function at once. The order
    // stays on the unread list afterwards; callers replace the list when they need another one.
    const bool was = auto_accept_;
    auto_accept_ = false;
    peer_.documents().Put(order, testutil::Doc(order));
    peer_.SetUnreadPages({{Entry{Quoted(order)}}});
    Pass();
    auto_accept_ = was;
    ASSERT_EQ(status(order), "P");
    audit_->Clear();
    (void)messages();
  }

  FakeAiqFomePeer peer_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<app::Orchestrator> orch_;
  std::shared_ptr<HookedStore> store_;
  IngestDeps deps_;
  bool auto_accept_ = true;
};

TEST_F(AFIngestTest, NewOrderIsStoredAnnouncedTakenAndReleased) {
  peer_.AddOrder("101", testutil::Doc("101"));
  Pass(/*scan=*/true);

  EXPECT_EQ(status("101"), "A");
  EXPECT_EQ(column("101", "STATUSIFOOD"), "CONFIRMED");
  EXPECT_EQ(column("101", "IDCONTA"), "loja1");
  EXPECT_EQ(column("101", "IDEVENTOPLATAFORMA"), "unread");
  EXPECT_EQ(lines("101"), 4);
  EXPECT_EQ(archivedFiles(), 1);
  EXPECT_EQ(reads(), std::vector<std::string>{"101"});  // the id as a JSON number
  const auto s = steps("101");
  // Six steps at least, so that the five-element prefix below exists and the last step is not one
  // of those five. The steps in between are left open.
  ASSERT_GE(s.size(), 6u) << ::testing::PrintToString(s);
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 5),
            (std::vector<std::string>{"event_received/RES", "order_placeholder/INT", "fetch_order/RES",
                                      "order_parsed/INT", "order_saved/INT"}))
      << ::testing::PrintToString(s);
  EXPECT_EQ(s.back(), "auto_import/INT") << ::testing::PrintToString(s);
  auto msgs = hs_->Drain();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0]["type"], "new_order");
  EXPECT_EQ(msgs[0]["plataforma"], "AF");
  EXPECT_EQ(msgs[0]["order_id"], "101");
  EXPECT_TRUE(health_->LookupAccount("AF", "loja1"));
  EXPECT_EQ(peer_.http().Requests("GET", "/orders/cancelled").size(), 1u);

  // Still listed (aiqfome keeps it until someone reads it): known, nothing more.
  audit_->Clear();
  // The peer's list is unchanged, so the pass meets the same order with its row at "A". It writes
  // no audit step, sends no message and does not mark it read again; without the scan flag the
  // cancelled list stays at one request.
  Pass();
  EXPECT_EQ(status("101"), "A");
  EXPECT_TRUE(steps("101").empty());
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(reads().size(), 1u);
  EXPECT_EQ(peer_.http().Requests("GET", "/orders/cancelled").size(), 1u);
}

TEST_F(AFIngestTest, EachListedOrderByItsStoredRow) {
  // want_steps is a prefix of the order's audit trail, except that an empty list demands no steps
  // at all. want_fetches counts document requests of the tested pass alone.
  struct Case {
    const char* name;
    std::function<void(AFIngestTest&, const std::string& order)> setup;
    bool listed_cancelled;
    std::string doc;  // "ok", "cancelled", "read", "bad", "" (none)
    std::string want_status;
    std::vector<std::string> want_steps;  // the order's first audit steps
    std::size_t want_fetches;
    int want_lines;
  };
  auto none = [](AFIngestTest&, const std::string&) {};
  auto stuck = [](AFIngestTest& t, const std::string& o) {
    t.Stuck(o);
  };
  auto pending = [](AFIngestTest& t, const std::string& o) { t.Imported(o); };
  // The status tells how far an order got: "" no row, "X" placeholder, "P" imported, "A" released,
  // "R" cancelled. A cancelled order without a row leaves no trace, and one already at "P" is not
  // accepted later even with automatic acceptance on, since acceptance follows a fresh import.
  const Case cases[] = {
      {"cancelled, unknown", none, true, "ok", "", {}, 0, 0},
      {"cancelled, pending", pending, true, "ok", "R", {"platform_status/RES"}, 0, 4},
      {"stuck placeholder", stuck, false, "ok", "A", {"placeholder_retry/INT", "fetch_order/RES"}, 1, 4},
      {"pending with auto-accept on", pending, false, "ok", "P", {}, 0, 4},
      {"cancelled in the document", none, false, "cancelled", "R",
       {"event_received/RES", "order_placeholder/INT", "fetch_order/RES", "platform_status/RES"}, 1, 0},
      {"read elsewhere", none, false, "read", "X",
       {"event_received/RES", "order_placeholder/INT", "fetch_order/RES", "fetch_order/INT"}, 1, 0},
      {"document that does not parse", none, false, "bad", "X",
       {"event_received/RES", "order_placeholder/INT", "fetch_order/RES", "order_parsed/ERR"}, 1, 0},
      {"document missing", none, false, "", "X", {"event_received/RES", "order_placeholder/INT", "fetch_order/ERR"},
       1, 0},
  };
  // Ids follow the table's order from 500, so the eighth case, the missing document, is order 507.
  // The retry after the loop names that id, so adding or moving cases must keep the two in step.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = std::to_string(500 + n++);
    c.setup(*this, order);
    // The "pending" setup has already fetched the document once; for order 501 the total is 1
    // before and after the pass, which gives the expected 0.
    const std::size_t fetched_before = fetches(order);
    if (c.doc == "ok") peer_.documents().Put(order, testutil::Doc(order));
    if (c.doc == "cancelled") peer_.documents().Put(order, testutil::Doc(order, false, true));
    if (c.doc == "read") peer_.documents().Put(order, testutil::Doc(order, true, false));
    if (c.doc == "bad") peer_.documents().Put(order, R"({"data":{"id":)" + order + R"(,"items":"x"}})");
    // Replaces the whole list, so orders of earlier cases are not seen again in this pass.
    peer_.SetUnreadPages({{Entry{Quoted(order), false, c.listed_cancelled}}});
    // Cleared after the setup, whose own pass or placeholder must not show up among the steps
    // checked below.
    audit_->Clear();
    Pass();
    EXPECT_EQ(status(order), c.want_status);
    const auto s = steps(order);
    // The prefix is cut to the steps that exist, so a trail that is too short fails the comparison
    // instead of running past its end.
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + std::min(s.size(), c.want_steps.size())), c.want_steps)
        << ::testing::PrintToString(s);
    // An empty prefix matches every trail, so the absence of steps needs its own check.
    if (c.want_steps.empty()) {
      EXPECT_TRUE(s.empty()) << ::testing::PrintToString(s);
    }
    EXPECT_EQ(fetches(order) - fetched_before, c.want_fetches);
    EXPECT_EQ(lines(order), c.want_lines);
  }
  // A failed document is tried again as a stuck placeholder, without a second row.
  audit_->Clear();
  peer_.documents().Put("507", testutil::Doc("507"));
  peer_.SetUnreadPages({{Entry{Quoted("507")}}});
  Pass();
  EXPECT_EQ(status("507"), "A");
  const auto retried = steps("507");
  ASSERT_FALSE(retried.empty());
  EXPECT_EQ(retried.front(), "placeholder_retry/INT");
  EXPECT_TRUE(std::ranges::find(retried, "event_received/RES") == retried.end());
}

TEST_F(AFIngestTest, BadEntriesAndTheTenPageCap) {
  peer_.documents().Put("42", testutil::Doc("42"));
  // The first page mixes a blank id, which must be passed over without stopping the rest, with the
  // same numeric id twice.
  std::vector<std::vector<Entry>> pages = {{Entry{"\"  \""}, Entry{"42"}, Entry{"42"}}};
  // Eleven pages in all: the eleventh is never asked for.
  for (int p = 2; p <= 11; ++p) pages.push_back({Entry{Quoted("p" + std::to_string(p)), false, true}});
  peer_.SetUnreadPages(pages);
  Pass();
  EXPECT_EQ(status("42"), "A");  // a numeric id, listed twice: one row
  // The filler orders on later pages are listed as cancelled and unknown, so they cost a page
  // request each but must leave no row, just like the blank id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodmovimento WHERE CODPEDIDO <> '42'"), 0);
  EXPECT_EQ(peer_.http().Requests("GET", "/orders").size(), 10u);
  EXPECT_EQ(messages(), std::vector<std::string>{"new_order 42"});
}

TEST_F(AFIngestTest, ListFailureMarksTheAccountAndSkipsTheScan) {
  testsupport::LogCapture cap;
  peer_.faults().Set("unread", Fault::Status(500));
  Pass(/*scan=*/true);
  const auto all = audit_->Entries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Acao + "/" + all[0].Direcao, "polling/ERR");
  // The failure belongs to the account's list and not to an order, so the audit entry carries no
  // order id.
  EXPECT_EQ(all[0].CodPedido, "");
  EXPECT_TRUE(all[0].Info.starts_with("list failed: ")) << all[0].Info;
  EXPECT_TRUE(cap.log.FindJson("code", "AF_LIST_FAIL"));
  auto h = health_->LookupAccount("AF", "loja1");
  ASSERT_TRUE(h);
  EXPECT_TRUE(peer_.http().Requests("GET", "/orders/cancelled").empty());

  // A page that does not read names its number.
  peer_.faults().ClearAll();
  peer_.SetUnreadPages({{Entry{"1"}}, {Entry{"2"}}});
  // Page 1 is good and lists order 1; the broken body answers page 2. Order 1 must stay unstored,
  // which shows that the list is read in full before its first entry is handled.
  peer_.http().Queue("GET", "/orders?page=2", {Answer::Json(200, "{oops")});
  audit_->Clear();
  Pass();
  ASSERT_EQ(audit_->Entries().size(), 1u);
  EXPECT_TRUE(audit_->Entries()[0].Info.starts_with("list failed: decode page 2: ")) << audit_->Entries()[0].Info;
  EXPECT_EQ(status("1"), "");  // nothing of a half-read list is processed
}

TEST_F(AFIngestTest, CancelledScanAndListedCancellationAuditOnlyChanges) {
  Imported("701");
  Imported("702");
  // Set after both Imported calls, since each of those replaces the unread list. Order 701 is
  // cancelled through this list and 702 through the cancelled list.
  peer_.SetUnreadPages({{Entry{Quoted("701"), false, true}}});
  peer_.SetCancelledPages({{Entry{Quoted("702")}, Entry{Quoted("999")}}, {Entry{"\"\""}}});
  // Three passes over two cancelled pages make the six requests checked below. The rows change in
  // the first pass alone, so each order gets one audit step and not three.
  for (int i = 0; i < 3; ++i) Pass(/*scan=*/true);
  EXPECT_EQ(status("701"), "R");
  EXPECT_EQ(status("702"), "R");
  EXPECT_EQ(column("702", "STATUSIFOOD"), "CANCELLED");
  EXPECT_EQ(steps("701"), std::vector<std::string>{"platform_status/RES"});
  EXPECT_EQ(steps("702"), std::vector<std::string>{"platform_status/RES"});
  EXPECT_TRUE(steps("999").empty());
  EXPECT_EQ(status("999"), "");
  EXPECT_EQ(peer_.http().Requests("GET", "/orders/cancelled").size(), 6u);

  // A failed page ends the scan with nothing marked, pages already read included.
  Imported("703");
  peer_.SetCancelledPages({{Entry{Quoted("703")}}, {Entry{"1"}}});
  peer_.http().Queue("GET", "/orders/cancelled?page=2", {Answer::Status(500)});
  // Imported left 703 on the unread list; emptying it leaves the cancelled scan as the sole route
  // by which the order could change.
  peer_.SetUnreadPages({});
  Pass(/*scan=*/true);
  EXPECT_EQ(status("703"), "P");
}

TEST_F(AFIngestTest, AcceptanceOnThePlatform) {
  struct Case {
    const char* name;
    std::vector<Answer> read;
    std::string want_status;
    bool released;
    bool drop = false;  // the connection dropped on every attempt
  };
  // A refusal counts as a cancellation when the body carries the word, in either spelling or case,
  // and the status is one such as 409 or 422. With 401, 408, 429 or a 5xx the same word proves
  // nothing and the order waits at "P". The three equal answers for 429 and 503 feed the
  // transport's own attempts.
  const Case cases[] = {
      {"409 cancelled", {Answer::Json(409, R"({"message":"Pedido CANCELADO"})")}, "R", false},
      {"422 canceled", {Answer::Json(422, R"({"error":"order canceled"})")}, "R", false},
      {"401", {Answer::Json(401, R"({"message":"cancel"})")}, "P", false},
      {"408", {Answer::Json(408, "cancel")}, "P", false},
      {"429", std::vector<Answer>(3, Answer::Json(429, "cancel")), "P", false},
      {"500", {Answer::Json(500, "cancelado")}, "P", false},
      {"503", std::vector<Answer>(3, Answer::Json(503, "cancelado")), "P", false},
      {"4xx without the word", {Answer::Json(409, R"({"message":"already read"})")}, "P", false},
      {"dropped", {}, "P", false, true},
      {"accepted", {}, "A", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = std::to_string(800 + n++);
    peer_.documents().Put(order, testutil::Doc(order));
    peer_.SetUnreadPages({{Entry{Quoted(order)}}});
    peer_.ScriptAction("read", c.read);
    audit_->Clear();
    const auto calls_before = reads().size();
    if (c.drop) peer_.faults().Set("action", Fault::Drop());
    Pass();
    peer_.faults().ClearAll();
    // Every scripted answer used (the transport's own retries included), none left for the next case.
    if (!c.drop) {
      // For 429 three scripted answers mean three calls; "accepted" scripts none and gets the
      // peer's default answer, which is still one call.
      EXPECT_EQ(reads().size() - calls_before, std::max<std::size_t>(1, c.read.size()));
    }
    EXPECT_EQ(status(order), c.want_status);
    // CONFIRMED is stored just when the order was released. An order left at "P" keeps the column
    // empty, so a failed acceptance does not look confirmed.
    EXPECT_EQ(column(order, "STATUSIFOOD"), c.released ? "CONFIRMED" : (c.want_status == "R" ? "CANCELLED" : ""));
    const auto s = steps(order);
    ASSERT_FALSE(s.empty());
    if (c.want_status == "R") {
      EXPECT_EQ(s.back(), "platform_status/RES") << ::testing::PrintToString(s);
    } else if (c.want_status == "P") {
      EXPECT_EQ(s.back(), "confirm/ERR") << ::testing::PrintToString(s);
    }
    // Never tried again on a later pass.
    const auto before = reads().size();
    // The order is still listed and the fault is gone, so a second attempt would reach the peer
    // and raise the count.
    Pass();
    EXPECT_EQ(reads().size(), before);
  }
}

TEST_F(AFIngestTest, OperatorAcceptingMeanwhileIsNotOvertaken) {
  // The third read of the order's status is the one after mark-as-read.
  store_->before_status = [this](std::string_view o, int nth) {
    // The hook fires before the read, so that read already returns "A". The number depends on how
    // often the worker reads the status through the store; a read added or removed earlier in the
    // pass moves this moment and the 3 must follow.
    if (o == "901" && nth == 3) SetStatus("901", "A");
  };
  peer_.AddOrder("901", testutil::Doc("901"));
  testsupport::LogCapture cap;
  Pass();
  EXPECT_EQ(reads().size(), 1u);
  EXPECT_EQ(status("901"), "A");
  // The operator's acceptance and the worker's release both end in "A". The empty column and the
  // missing auto_import step are what show that the worker stopped.
  EXPECT_EQ(column("901", "STATUSIFOOD"), "");
  EXPECT_TRUE(cap.log.Contains("auto-accept: status mudou após confirmar, import abortado"));
  const auto s = steps("901");
  EXPECT_TRUE(std::ranges::find(s, "auto_import/INT") == s.end()) << ::testing::PrintToString(s);
}

TEST_F(AFIngestTest, AnotherWriterFinishingTheOrderFirstIsNoFailure) {
  // The row leaves "X" between placeholder and import, so the store refuses the import. The worker
  // must take that as the other writer's success: no error step, no "new_order" and no
  // mark-as-read.
  store_->before_apply = [this](std::string_view o) { SetStatus(std::string(o), "A"); };
  peer_.AddOrder("911", testutil::Doc("911"));
  Pass();
  const auto s = steps("911");
  EXPECT_TRUE(std::ranges::find(s, "order_saved/ERR") == s.end()) << ::testing::PrintToString(s);
  EXPECT_TRUE(std::ranges::find(s, "order_saved/INT") == s.end()) << ::testing::PrintToString(s);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(reads().empty());
  EXPECT_EQ(status("911"), "A");
}

TEST_F(AFIngestTest, AHangingPeerEndsThePassAtItsDeadline) {
  peer_.AddOrder("921", testutil::Doc("921"));
  peer_.faults().Set("fetch", Fault::Delay(20s));
  // Room for the listing and the placeholder before the hang, on a machine busy with the whole suite.
  auto [ctx, cancel] = core::WithTimeout(ctx_, 5s);
  const auto start = std::chrono::steady_clock::now();
  RunOnce(ctx, *client_, deps_, false);
  cancel();
  // The context ends at 5 s and the peer answers at 20 s, so finishing under 15 s shows that the
  // deadline cut the request. The row remains a placeholder, which a later pass can retry.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(status("921"), "X");
  EXPECT_EQ(lines("921"), 0);
}

TEST_F(AFIngestTest, LoopCadenceScanTurnsAndIdleTicks) {
  testsupport::LogCapture cap;
  core::FakeClock clock;
  deps_.Clock = &clock;
  auto cfg = client_->ConfigSnapshot();
  cfg.PollInterval = 2s;
  // Must come before the loop starts, because the loop reads the interval once.
  client_->SetConfig(cfg);
  auto lists = [&] { return peer_.http().Requests("GET", "/orders").size(); };
  auto scans = [&] { return peer_.http().Requests("GET", "/orders/cancelled").size(); };
  auto [ctx, cancel] = core::WithCancel(ctx_);
  // The init capture gives the thread its own copy of the context; the other locals are shared by
  // reference and live until the join.
  std::thread loop([&, ctx = ctx] { RunIngestLoop(ctx, client_, deps_); });
  // Waits in real time, up to 5 s, for the wanted number of list requests, then for the loop to be
  // asleep on the fake clock. Advancing before it sleeps could let the step pass unnoticed.
  auto settle = [&](std::size_t want) {
    for (int i = 0; i < 1000 && lists() < want; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(clock.WaitForSleepers(1));
  };
  settle(1);
  EXPECT_EQ(scans(), 1u);  // the first pass reads the cancelled list
  clock.Advance(2s);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(lists(), 1u);  // 5 s, not 2 s

  // Idle ticks (inactive) do not count toward the scan's turn.
  client_->SetActive(false);
  for (int i = 0; i < 3; ++i) {
    clock.Advance(5s);
    ASSERT_TRUE(clock.WaitForSleepers(1));
  }
  // The loop's thread drops the health entry of an inactive account, so the test polls for it in
  // real time.
  for (int i = 0; i < 500 && health_->LookupAccount("AF", "loja1"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(health_->LookupAccount("AF", "loja1"));
  EXPECT_EQ(lists(), 1u);
  client_->SetActive(true);
  std::vector<std::size_t> scans_after;
  for (std::size_t pass = 1; pass <= 8; ++pass) {
    // Ticks fall on multiples of 5 s from the start. The clock stands at 2 + 3 × 5 = 17 s, so the
    // next tick, at 20 s, is 3 s away; from there each step is a full interval.
    clock.Advance(pass == 1 ? 3s : 5s);
    settle(pass + 1);
    scans_after.push_back(scans());
  }
  // The start pass counts as 0, so scans fall on counted passes 4 and 8. Had the three idle ticks
  // counted, the first pass here would have been the fourth and the list would begin with 2.
  EXPECT_EQ(scans_after, (std::vector<std::size_t>{1, 1, 1, 2, 2, 2, 2, 3}));
  cancel();
  loop.join();
  EXPECT_TRUE(cap.log.Contains("ingest encerrado"));
}

TEST_F(AFIngestTest, NotReadyNoticeOncePerProcess) {
  testsupport::LogCapture cap;
  // The notice flag belongs to the process, so an earlier test may have used it up; without
  // re-arming, the count could be 0.
  rearmNotReadyNotice();
  core::FakeClock clock;
  deps_.Clock = &clock;
  auto cfg = testutil::ReadyConfig(peer_.URL());
  cfg.Password = "";
  auto [ctx, cancel] = core::WithCancel(ctx_);
  std::vector<std::thread> loops;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because it changes while the threads run; it gives each loop
    // an account of its own.
    loops.emplace_back([&, i, ctx = ctx] { RunIngestLoop(ctx, testutil::NewTestClient(cfg, "c" + std::to_string(i)), deps_); });
  }
  ASSERT_TRUE(clock.WaitForSleepers(2));
  // A second tick makes both loops meet the missing password again, so the single notice holds
  // across ticks as well as accounts.
  clock.Advance(5s);
  ASSERT_TRUE(clock.WaitForSleepers(2));
  cancel();
  for (auto& t : loops) t.join();
  EXPECT_EQ(cap.log.FindAll("AF_OAUTH_FAIL").size(), 1u);
  // Without a password not even a token request goes out.
  EXPECT_EQ(peer_.http().RequestCount(), 0u);
}

}  // namespace
}  // namespace quintaro::aiqfome
