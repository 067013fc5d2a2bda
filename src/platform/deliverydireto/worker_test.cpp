// The ingest worker against the fake Delivery Direto peer, the order store on the test MariaDB and
// the real orchestrator.
#include "platform/deliverydireto/worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "platform/deliverydireto/worker_test_util.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::deliverydireto {
namespace {

using namespace std::chrono_literals;
using testing::DDWorkerTest;
using testing::Doc;
using testsupport::Answer;
using testsupport::Fault;

// A known order (stored letter, a sale carrying its id) meets the platform's status in one pass.
TEST_F(DDWorkerTest, StatusTable) {
  // stored is the row's letter before the pass, platform the listed status, want the letter
  // afterwards.
  struct Case {
    std::string stored, platform, want, want_sale;  // want_sale: the ERP sale's platform status, "NULL" untouched
  };
  const std::vector<Case> cases = {
      {"P", "APPROVED", "A", "NULL"},  // released to the ERP, no status written
      {"A", "APPROVED", "A", "NULL"},     {"I", "APPROVED", "C", "NULL"},     {"C", "APPROVED", "C", "NULL"},
      {"T", "APPROVED", "T", "NULL"},     {"F", "APPROVED", "F", "NULL"},     {"P", "IN_TRANSIT", "T", "T"},
      {"A", "IN_TRANSIT", "A", "NULL"},   {"I", "IN_TRANSIT", "T", "T"},      {"C", "IN_TRANSIT", "T", "T"},
      {"T", "IN_TRANSIT", "T", "NULL"},   {"V", "IN_TRANSIT", "V", "NULL"},   {"F", "IN_TRANSIT", "F", "NULL"},
      {"P", "DONE", "F", "F"},            {"A", "DONE", "A", "NULL"},         {"I", "DONE", "F", "F"},
      {"C", "DONE", "F", "F"},            {"T", "DONE", "F", "F"},            {"V", "DONE", "F", "F"},
      {"F", "DONE", "F", "NULL"},         {"c", " done ", "F", "F"},          {"P", "WAITING", "P", "NULL"},
      {"I", "WAITING", "I", "NULL"},      {"R", "DONE", "R", "NULL"},         {"P", "PREPARING", "P", "NULL"},
  };
  std::vector<std::string> docs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The id follows the case's position, so 5000 is the first row, P met by APPROVED. The
    // detailed check after the loop relies on that row staying first.
    const std::string id = std::to_string(5000 + i);
    row(id, cases[i].stored);
    sale(id);
    docs.push_back(Doc(id, cases[i].platform));
  }
  peer_.SetOrders(docs);
  // The listing fits in one page, so the pass reaches its end and the next one would start from 0.
  EXPECT_EQ(Pass(), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string id = std::to_string(5000 + i);
    const std::string name = c.stored + " by " + c.platform;
    EXPECT_EQ(status(id), c.want) << name;
    EXPECT_EQ(saleStatus(id), c.want_sale) << name;
    const std::vector<std::string> s = steps(id);
    // Skips just the row that moves from P to A, whose steps differ from a plain status change.
    if (c.want == "A" && c.stored != "A") continue;  // released: below
    std::vector<std::string> want;
    // Compared in upper case, so a row stored in lower case would not count as changed merely
    // because of its case.
    if (c.want != core::ToUpper(c.stored)) want.push_back("status_change/INT");
    if (c.want_sale != "NULL") want.push_back("movimento_sync/INT");
    EXPECT_EQ(s, want) << name;
  }
  // The platform's approval is audited before the import request. After an automatic acceptance
  // the auto_import step comes last instead, as kReleased in IntakeTable shows.
  EXPECT_EQ(steps("5000"), (std::vector<std::string>{"auto_import/INT", "erp_import/REQ", "status_change/INT"}));
  EXPECT_TRUE(updates().empty());  // following the platform never calls it
  // One sale was seeded for each case, so an equal count shows that the release of order 5000 did
  // not add a second one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodmovimento WHERE PLATAFORMA = 'DD'"), static_cast<int>(cases.size()));
}

// Every case runs on an order of its own: the stored state, the listing, one or more passes; then
// the row, its platform status, the order's audit steps and the status updates the platform took.
TEST_F(DDWorkerTest, IntakeTable) {
  // want_steps covers all passes of a case together, so a step repeated by a later pass would show
  // up as an extra entry.
  struct Case {
    std::string name;
    std::function<void(const std::string& id)> script;  // rows; the listing is `docs`
    std::function<std::vector<std::string>(const std::string& id)> docs;
    std::string want_status;  // "" no row
    std::vector<std::string> want_steps;
    std::vector<std::string> want_updates;  // "<status>" sent for the order
    bool auto_accept = false;
    int passes = 1;
    std::string want_statusifood = "";  // checked when not empty
  };
  auto none = [](const std::string&) {};
  // The inner lambda copies status and canceled because it runs after this call has returned;
  // references would dangle.
  auto one = [](std::string status, bool canceled = false) {
    return [=](const std::string& id) { return std::vector<std::string>{Doc(id, status, canceled)}; };
  };
  // Takes the first list by value, so the shared kStored is extended in a copy and stays unchanged
  // for the other cases.
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> kStored = {"event_received/RES", "order_placeholder/INT", "order_parsed/INT",
                                            "order_saved/INT"};
  const auto kReleased = plus(kStored, {"erp_import/REQ", "status_change/INT", "auto_import/INT"});
  auto& peer = peer_;
  // In "unparsable" the document has an id and is valid JSON, so it passes the probe and fails in
  // the full parse, leaving X. In "listed twice" the second copy finds the row already at P and
  // adds no step. In "sold already" a sale exists without a row, so the placeholder insert counts
  // as a duplicate and the trail stops after event_received.
  const std::vector<Case> cases = {
      {"new WAITING", none, one("WAITING"), "P", kStored, {}},
      {"new APPROVED", none, one("APPROVED"), "P", kStored, {}},
      {"new, odd case with blanks", none, one(" waiting "), "P", kStored, {}},
      {"new DONE ignored", none, one("DONE"), "", {}, {}},
      {"new cancelled ignored", none, one("WAITING", true), "", {}, {}},
      {"new REJECTED ignored", none, one("REJECTED"), "", {}, {}},
      {"placeholder taken in again", [&](auto id) { row(id, "X"); }, one("WAITING"), "P",
       plus({"placeholder_retry/INT"}, kStored), {}},
      {"P with WAITING unchanged", [&](auto id) { row(id, "P"); }, one("WAITING"), "P", {}, {}},
      {"unparsable stays a placeholder", none,
       [](const std::string& id) { return std::vector<std::string>{R"({"id":)" + id + R"(,"status":"WAITING","items":[5]})"}; },
       "X", {"event_received/RES", "order_placeholder/INT", "order_parsed/ERR"}, {}},
      {"listed twice", none, [](const std::string& id) { return std::vector<std::string>{Doc(id, "WAITING"), Doc(id, "WAITING")}; },
       "P", kStored, {}},
      {"sold already", [&](auto id) { sale(id); }, one("WAITING"), "", {"event_received/RES"}, {}},
      {"cancelled: one entry over three passes", [&](auto id) { row(id, "P"); }, one("WAITING", true), "R",
       {"platform_status/RES"}, {}, false, 3, "CANCELLED"},
      {"REJECTED on an order the ERP holds", [&](auto id) { row(id, "A"); }, one(" Rejected "), "R",
       {"platform_status/RES"}, {}},
      {"accepted automatically", none, one("WAITING"), "A", kReleased, {"APPROVED"}, true, 1, "CONFIRMED"},
      {"placeholder accepted automatically", [&](auto id) { row(id, "X"); }, one("APPROVED"), "A",
       plus({"placeholder_retry/INT"}, kReleased), {"APPROVED"}, true},
      {"confirmation answered 422 is done", [&](auto) { peer.ScriptStatus("APPROVED", {Answer::Json(422, "{}")}); },
       one("WAITING"), "A", kReleased, {"APPROVED"}, true},
      {"confirmation refused: pending, not tried again", [&](auto) {
         // Two passes give one confirm/ERR and one update: the second pass finds a row at P, which
         // goes to the status sync and not to the acceptance.
         peer.ScriptStatus("APPROVED", {Answer::Json(500, R"({"error":"boom"})")});
       }, one("WAITING"), "P", plus(kStored, {"confirm/ERR"}), {"APPROVED"}, true, 2},
      {"known order not accepted again", [&](auto id) { row(id, "P"); }, one("WAITING"), "P", {}, {}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Ids start at 7001, one for each case, so rows and audit steps left by earlier cases do not
    // mix with this one's.
    const std::string id = std::to_string(7000 + ++n);
    c.script(id);
    peer_.SetOrders(c.docs(id));
    auto_accept_ = c.auto_accept;
    // The peer keeps the updates of all cases, so the check below looks only at those sent from
    // this point on.
    const std::size_t before = peer_.StatusUpdates().size();
    for (int p = 0; p < c.passes; ++p) Pass();
    EXPECT_EQ(status(id), c.want_status) << c.name;
    EXPECT_EQ(steps(id), c.want_steps) << c.name;
    std::vector<std::string> want_updates;
    // Builds the form updates() answers with, such as "APPROVED 7014" for the case accepted
    // automatically.
    for (const auto& u : c.want_updates) want_updates.push_back(u + " " + id);
    EXPECT_EQ(updates(before), want_updates) << c.name;
    if (!c.want_statusifood.empty()) {
      EXPECT_EQ(column("STATUSIFOOD", id), c.want_statusifood) << c.name;
    }
  }
  // The intakes archived their documents.
  EXPECT_GT(count("SELECT COUNT(*) FROM ifoodpedidosjson WHERE PLATAFORMA = 'DD'"), 0);
}

// Covers a listing that breaks between pages: what arrived is processed, the account is marked,
// and the next pass recovers the rest.
TEST_F(DDWorkerTest, ListingFailureKeepsWhatCameAndMarksTheAccount) {
  std::vector<std::string> docs;
  // New orders listed as DONE are ignored, so these only fill the pages. The two WAITING orders
  // sit at index 3, on page 1, and at index 100, the first place on page 2.
  for (int i = 0; i < 101; ++i) docs.push_back(Doc(std::to_string(8000 + i), "DONE"));
  docs[3] = Doc("8003", "WAITING");
  docs[100] = Doc("8100", "WAITING");
  docs.push_back(R"({"status":"WAITING"})");  // no id: skipped
  peer_.SetOrders(docs);
  // A delay of zero uses up the first request without disturbing it, so the 429 added next falls
  // on the request for page 2.
  peer_.faults().Add("orders", Fault::Delay(0ms, 1));
  peer_.faults().Add("orders", Fault::Status(429, 1, R"({"error":"rate"})"));

  EXPECT_EQ(Pass(), 0);  // page 1, then page 2 refused
  EXPECT_EQ(status("8003"), "P");  // page 1's orders are processed
  EXPECT_EQ(status("8100"), "");
  auto h = health_->LookupAccount("DD", "loja1");
  ASSERT_TRUE(h);
  EXPECT_NE(h->LastErrMsg.find("429"), std::string::npos) << h->LastErrMsg;
  auto polling = [&] {
    std::vector<std::string> out;
    for (const auto& e : audit_->Entries()) {
      if (e.Acao == "polling") out.push_back(e.Direcao + " " + e.Info.substr(0, 16));
    }
    return out;
  };
  // The failure comes first because the pass records it before handling the partial orders.
  // Cutting at 16 characters keeps "polling failed: " whole and drops the error text that varies.
  EXPECT_EQ(polling(), (std::vector<std::string>{"ERR polling failed: ", "RES orders: 100"}));

  // Both faults are spent, so this pass reads both pages.
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(status("8100"), "P");
  // Orders 8003 and 8100 make one sale each; 8003 was listed in both passes and is not stored
  // twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodmovimento WHERE PLATAFORMA = 'DD'"), 2);
  h = health_->LookupAccount("DD", "loja1");
  // The earlier error stays on record; the account counts as recovered because its last success is
  // newer.
  EXPECT_GT(h->LastOK, h->LastErr);
  // 101 orders plus the document without an id: the count is of listed documents, taken before any
  // is skipped.
  EXPECT_EQ(polling().back(), "RES orders: 102");
}

// The loop carries the offset: 450 orders are read as 0, 100, 200, then 300, 400, then 0 again.
TEST_F(DDWorkerTest, LoopCarriesTheOffset) {
  std::vector<std::string> docs;
  for (int i = 0; i < 450; ++i) docs.push_back(Doc(std::to_string(9000 + i), "DONE"));
  peer_.SetOrders(docs);
  DeliveryDiretoConfig cfg = client_->ConfigSnapshot();
  cfg.PollInterval = 2s;  // raised to 5 s
  client_->SetConfig(cfg);
  // Reads the offsets from the requests the peer received; a request without the parameter counts
  // as 0.
  auto asked = [&] {
    std::vector<int> out;
    for (const auto& r : peer_.http().Requests("GET", kOrdersPath)) {
      auto q = core::ParseQuery(r.Query());
      out.push_back(q && q->contains("offset") ? std::stoi(q->find("offset")->second) : 0);
    }
    return out;
  };
  // Waits for the requests and then for the loop to sleep on the fake clock. Advancing the clock
  // before the loop sleeps could lose the tick and leave the test waiting.
  auto settle = [&](std::size_t want) {
    // Bounded, with room for a loaded machine: a pass here asks the store about 300 orders.
    for (int i = 0; i < 10000 && asked().size() < want; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(clock_.WaitForSleepers(1, 60s)) << "the loop never went back to waiting; asked " << asked().size();
  };
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::jthread loop([&, ctx = ctx] { worker_->RunIngestLoop(ctx); });
  settle(3);
  // 2 s is the configured interval, so a loop that did not raise it to 5 s would start its second
  // pass here. The 3 s added below complete the 5 s.
  clock_.Advance(2s);
  settle(3);
  EXPECT_EQ(asked().size(), 3u);  // not before 5 s
  clock_.Advance(3s);
  // The second pass starts at 300 and stops after two requests, because the page at 400 holds just
  // 50 orders; the third therefore begins again at 0.
  settle(5);
  clock_.Advance(5s);
  settle(8);
  cancel();
  loop.join();
  EXPECT_EQ(asked(), (std::vector<int>{0, 100, 200, 300, 400, 0, 100, 200}));
}

TEST_F(DDWorkerTest, TwoIncompleteAccountsGiveOneNotice) {
  testsupport::LogCapture cap;
  // The notice is shared by the whole process, so an earlier test may already have used it up.
  Worker::RearmNotReadyNotice();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // Cancelled before the loops start, so each gives its notice, if it may, and returns without
  // waiting for a tick.
  cancel();
  for (const char* acct : {"a1", "a2"}) {
    DeliveryDiretoConfig cfg = testutil::ReadyConfig(peer_.URL());
    // A blank password is enough to make the account not ready.
    cfg.Password.clear();
    Worker w(NewClient(acct, writer_, cfg, testutil::FastOptions(&clock_)), acct, Deps());
    w.RunIngestLoop(ctx);
  }
  EXPECT_EQ(cap.log.FindAll("DD_NOT_READY").size(), 1u);
  // An account that is not ready must not reach the platform at all.
  EXPECT_EQ(peer_.http().RequestCount(), 0u);
}

}  // namespace
}  // namespace quintaro::deliverydireto
