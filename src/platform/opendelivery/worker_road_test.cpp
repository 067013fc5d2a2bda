// The worker over whole roads: list discovery end to end, a platform with onboarding and private
// fields, two passes at once, poll failures, a shutdown, a pass past its deadline, the
// self-service extra poll, and the loop.
#include <gtest/gtest.h>

#include <thread>

#include "platform/opendelivery/worker.hpp"
#include "platform/opendelivery/worker_test_util.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

using namespace std::chrono_literals;
using testing::FaultyStore;
using testing::kAccount;
using testing::ODWorkerTest;
using testsupport::Fault;

// One list entry drives the whole flow. The order comes in as pending, its listed status is
// applied to the stored row, and later passes react only to a listed status that differs from the
// last one handled.
TEST_F(ODWorkerTest, ListDiscoveryImportsOnceAndAppliesEachListedStatusOnce) {
  Use(SpecAmoDelivery());
  const std::string id = "ad-4410";
  peer_->documents().Put(id, Doc(id, 10min, "", "amodelivery"));
  // A single CONFIRMED listing gives two events in the same pass. The expected steps show the
  // arrival stored and acknowledged first, then a status report with its own acknowledgement. The
  // row stays at "P" while STATUSIFOOD takes the platform's text.
  peer_->SetListOrders({{id, "CONFIRMED"}});
  Pass();
  EXPECT_EQ(status(id), "P");
  EXPECT_EQ(column("STATUSIFOOD", id), "CONFIRMED");
  EXPECT_EQ(steps(id), (std::vector<std::string>{"event_received/RES", "fetch_order/RES", "order_parsed/INT",
                                                 "order_placeholder/INT", "order_saved/INT", "ack/REQ",
                                                 "platform_status/RES", "ack/REQ"}))
      << ::testing::PrintToString(steps(id));
  EXPECT_EQ(messages(), std::vector<std::string>{"new_order " + id});

  // Nothing changed on the list: nothing to handle.
  audit_->Clear();
  Pass();
  EXPECT_TRUE(audit_->Entries().empty()) << ::testing::PrintToString(audit_->Steps());

  // The ERP took the order; the platform dispatches it: applied once, to the row and the sale.
  ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET STATUS = 'I' WHERE CODPEDIDO = '" + id + "'"));
  // The sale must exist before the next pass, since the dispatch is written to it as well; that
  // write is the movimento_sync step expected below.
  sale(id);
  peer_->SetListOrders({{id, "DISPATCHED"}});
  // Two passes run over the same DISPATCHED listing. The audit was cleared earlier, so the four
  // steps below cover both passes and show that the second one added nothing.
  Pass();
  Pass();
  EXPECT_EQ(status(id), "T");
  EXPECT_EQ(saleStatus(id), "T");
  EXPECT_EQ(steps(id), (std::vector<std::string>{"platform_status/RES", "status_change/INT", "movimento_sync/INT",
                                                 "ack/REQ"}))
      << ::testing::PrintToString(steps(id));
  // One download in four passes: a status change works on the stored row and does not fetch the
  // document again.
  EXPECT_EQ(peer_->documents().Fetches(id), 1u);
  EXPECT_TRUE(peer_->AckBodies().empty());  // the acknowledgements stay with the client
}

// Shows two things of one pass: the order of the platform calls, and that the stored copies of the
// document hold plain text.
TEST_F(ODWorkerTest, KeetaOnboardsBeforeTheEventsAndKeepsTheDecryptedDocument) {
  Use(SpecKeeta(), [](Credentials& c) {
    c.MerchantID = "42";
    c.AuthorizationCode = "code-1";
  });
  peer_->AcceptCode("code-1");
  // The peer is told the plain text behind each marker. The checks below look for these texts in
  // what was stored.
  peer_->SetPlain("ENC_a9f3c1", "11987654321");
  peer_->SetPlain("ENC_77ab10", "Rua das Flores");
  const std::string id = "kt-778899";
  peer_->AddOrder(id, Doc(id, 10min, "", "keeta"));
  Pass();

  EXPECT_EQ(status(id), "P");
  // Both stored copies are read, the one on the order row and the one in the archive table,
  // because opening the private fields for one of them would not prove the other.
  for (const std::string& doc : {column("JSONPEDIDO", id),
                                 scalar("SELECT `JSON` FROM ifoodpedidosjson WHERE CODPEDIDO = '" + id + "'")}) {
    EXPECT_NE(doc.find("11987654321"), std::string::npos);
    EXPECT_NE(doc.find("Rua das Flores"), std::string::npos);
    // Looking for the bare prefix instead of the two known markers also catches a further field
    // that was left unopened.
    EXPECT_EQ(doc.find("ENC_"), std::string::npos) << doc;
  }
  std::vector<std::string> calls;
  // Other requests, such as the document fetch, are passed over. Comparing the whole list proves
  // the order of the two calls and also that the pass made each of them once.
  for (const auto& r : peer_->http().Requests()) {
    if (r.Path().ends_with("/merchantOnboarding")) calls.push_back("onboarding");
    if (r.Path().ends_with("/events:polling")) calls.push_back("poll");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"onboarding", "poll"}));
  EXPECT_EQ(acks(), std::vector<std::string>{"CREATED " + id});
}

// The slower worker has its own store wrapper over the same repository and waits before its
// import, so the other pass can import and release the order first. The late import must then
// leave the row at "A" and not put it back to "P".
TEST_F(ODWorkerTest, TwoPassesAtOnceLeaveOneRowThatTheSlowerPassNeverLowers) {
  auto slow_store = std::make_shared<FaultyStore>(repo_);
  slow_store->before_apply = [](const core::Context& ctx) { ctx.SleepFor(400ms); };
  Worker slower(client_, std::string(kAccount), Deps(slow_store));
  auto_accept_ = true;
  const std::vector<std::string> orders = {"c1", "c2", "c3", "c4"};
  for (const auto& o : orders) peer_->AddOrder(o, Doc(o));
  // Both polls answer before either pass acknowledges anything.
  peer_->faults().Set("fetch", Fault::Delay(50ms));
  // Both threads call IngestOnce for the same account, and since such passes are not serialised,
  // they really overlap.
  std::thread a([&] { slower.IngestOnce(ctx_); });
  std::thread b([&] { worker_->IngestOnce(ctx_); });
  a.join();
  b.join();

  EXPECT_EQ(peer_->events().Pending(), 0u);
  int news = 0;
  // Adds one for each message that starts with the prefix. Four orders seen by two passes must
  // still give four announcements, not eight.
  for (const auto& m : messages()) news += m.starts_with("new_order ");
  EXPECT_EQ(news, 4);
  for (const auto& o : orders) {
    SCOPED_TRACE(o);
    EXPECT_EQ(status(o), "A");
    int saved = 0;
    // Exactly one of the two passes may record the save; the pass that lost the race must not
    // audit one.
    for (const auto& e : audit_->Entries()) saved += e.CodPedido == o && e.Acao == "order_saved";
    EXPECT_EQ(saved, 1);
    // Four detail lines belong to one import of this document. Lines appended by a second import
    // would raise the count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ifooddetmovimento d JOIN ifoodmovimento m ON m.COD = d.CODMOV WHERE "
                    "m.CODPEDIDO = '" + o + "'"),
              4);
  }
}

// The phases share one peer, one health registry and one audit, so marks, steps and logs are
// cleared where a later check needs to find nothing.
TEST_F(ODWorkerTest, PollFailureShutdownAndDeadline) {
  testsupport::LogCapture cap;
  // Nothing to handle: the account is alive, nothing audited.
  Pass();
  // An empty poll still leaves a health mark, which is how an idle account is told from a dead
  // one.
  ASSERT_TRUE(health_->LookupAccount("TD", kAccount));
  EXPECT_TRUE(audit_->Entries().empty());

  // The fault is used up by one request, so the later phases meet a working poll again.
  peer_->faults().Set("poll", Fault::Status(500, 1));
  Pass();
  auto h = health_->LookupAccount("TD", kAccount);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->LastErrMsg.empty());
  EXPECT_TRUE(cap.log.FindJson("code", "OD_POLL_FAIL"));
  EXPECT_EQ(audit_->Steps(), std::vector<std::string>{"polling/ERR"});

  // A shutdown during the poll is no failure of the account.
  health_->ForgetAccount("TD", kAccount);
  audit_->Clear();
  cap.log.Clear();
  {
    auto [ctx, cancel] = core::WithCancel(ctx_);
    peer_->faults().Set("poll", Fault::Delay(2s, 1));
    std::thread t([&, ctx = ctx] { worker_->IngestOnce(ctx); });
    // 200 ms falls well inside the 2 s delay of the poll, so the cancellation lands while the
    // request is still waiting.
    std::this_thread::sleep_for(200ms);
    cancel();
    t.join();
  }
  EXPECT_FALSE(cap.log.FindJson("level", "WARN")) << *cap.log.FindJson("level", "WARN");
  EXPECT_TRUE(audit_->Entries().empty());
  EXPECT_FALSE(health_->LookupAccount("TD", kAccount));

  // A pass past its deadline: the import that outlived it leaves "X" with one more attempt, the
  // next event stays on the platform, unwritten.
  store_->before_apply = [](const core::Context& ctx) { ctx.SleepFor(10s); };
  peer_->AddOrder("d1", Doc("d1"));
  peer_->AddOrder("d2", Doc("d2"));
  {
    // Long enough to reach the import on a loaded machine.
    auto [ctx, cancel] = core::WithTimeout(ctx_, 3s);
    worker_->IngestOnce(ctx);
    cancel();
  }
  store_->before_apply = nullptr;
  EXPECT_EQ(status("d1"), "X");
  // The attempt is counted on the row even though the context of the pass had already ended.
  EXPECT_EQ(column("NUMTENTATIVAS", "d1"), "1");
  EXPECT_EQ(status("d2"), "");
  // Both events remain: d1 because its import failed, d2 because the pass ended before handling
  // it.
  EXPECT_EQ(peer_->events().Pending(), 2u);
  EXPECT_TRUE(acks().empty());
}

TEST_F(ODWorkerTest, FailedSelfServicePollLeavesTheMainEvents) {
  testsupport::LogCapture cap;
  Use(SpecMisterChef(), [](Credentials& c) { c.AutoAtendimento = true; });
  peer_->AddOrder("mc-1", Doc("mc-1", 1min, "", "mistercheff"));
  // Faults are taken in the order they were added. The main poll uses up the harmless zero delay,
  // so the 500 falls on the extra poll.
  peer_->faults().Set("poll", Fault::Delay(0ms, 1));
  peer_->faults().Add("poll", Fault::Status(500, 1));
  Pass();
  EXPECT_EQ(status("mc-1"), "P");
  EXPECT_TRUE(cap.log.Contains("polling extra falhou"));
  auto h = health_->LookupAccount("MC", kAccount);
  ASSERT_TRUE(h);
  // The failed extra poll is logged but does not count as an error of the account, whose main poll
  // succeeded.
  EXPECT_TRUE(h->LastErrMsg.empty());
  int extra = 0;
  for (const auto& r : peer_->http().Requests()) extra += r.target.find("AUTOATENDIMENTO") != std::string::npos;
  EXPECT_EQ(extra, 1);
}

TEST_F(ODWorkerTest, LoopFloorInactiveAccountAndOneNoticePerWorker) {
  testsupport::LogCapture cap;
  // The 2 s asked for lie below the 5 s floor, so the timing below can tell the two apart.
  Use(SpecTaveloDelivery(), [](Credentials& c) { c.PollInterval = 2s; });
  auto polls = [&] { return peer_->events().Polls(); };
  // Waits in real time, up to 500 times 5 ms, for the wanted number of polls, then for the loop to
  // sleep on the test clock. Advancing the clock before the loop sleeps could miss the tick.
  auto settle = [&](std::size_t want) {
    for (int i = 0; i < 500 && polls() < want; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  };
  {
    auto [ctx, cancel] = core::WithCancel(ctx_);
    std::thread loop([&, ctx = ctx] { worker_->RunIngestLoop(ctx); });
    settle(1);
    EXPECT_EQ(polls(), 1u);  // the first pass at once
    clock_.Advance(2s);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_EQ(polls(), 1u);
    clock_.Advance(3s);
    settle(2);
    EXPECT_EQ(polls(), 2u);  // 5 s, not 2 s
    // An inactive account skips its tick but keeps the loop alive. Had that tick polled, the count
    // after the next active one would be 4 and not 3.
    client_->SetActive(false);
    clock_.Advance(5s);
    // The loop must be asleep again before the account is switched back on, or the skipped tick
    // might still see it active.
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    client_->SetActive(true);
    clock_.Advance(5s);
    settle(3);
    EXPECT_EQ(polls(), 3u);
    cancel();
    loop.join();
  }
  auto started = cap.log.FindJson("msg", "ingest loop ativo");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["poll_interval_s"], 5.0);
  EXPECT_EQ((*started)["platform"], "TD");
  EXPECT_TRUE(cap.log.Contains("ingest encerrado"));

  // Two accounts without a secret: one notice each, however many ticks.
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> loops;
  auto [ctx, cancel] = core::WithCancel(ctx_);
  for (const char* account : {"a1", "a2"}) {
    Credentials creds = testutil::CredsFor(*peer_);
    creds.ClientSecret.clear();
    workers.push_back(std::make_unique<Worker>(std::make_shared<Client>(SpecTaveloDelivery(), creds), account,
                                               Deps(store_)));
  }
  for (auto& w : workers) loops.emplace_back([&, w = w.get(), ctx = ctx] { w->RunIngestLoop(ctx); });
  ASSERT_TRUE(clock_.WaitForSleepers(2));
  clock_.Advance(30s);
  ASSERT_TRUE(clock_.WaitForSleepers(2));
  cancel();
  for (auto& t : loops) t.join();
  const auto notices = cap.log.FindAll("OD_CREDENTIALS_INCOMPLETE");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].find("credenciais incompletas — polling ocioso; configure merchant_id, client_id e client_secret"),
            std::string::npos)
      << notices[0];
  // The count is unchanged from the first loop, so the accounts without a secret sent no poll to
  // the peer.
  EXPECT_EQ(polls(), 3u);
}

}  // namespace
}  // namespace quintaro::opendelivery
