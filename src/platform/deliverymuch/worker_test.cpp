/*
 * Runs the worker against a fake platform peer and checks what each pass leaves behind: the stored
 * status letter, the audit steps, the broadcast messages and the requests the peer recorded. A
 * test lists order documents on the peer, runs a pass or a tick, then reads those traces back.
 * Audit entries and peer calls pile up within a test, so the table tests use a fresh order id per
 * case or a rebuilt peer, and clear the audit or count from a saved position.
 */
#include "platform/deliverymuch/worker_test_util.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quintaro::deliverymuch::testing {
namespace {

using Steps = std::vector<std::string>;

// Each tick's company switches, as "<action> <company>" joined by ",", for a script of on/off ticks.
TEST_F(DMWorkerTest, TicksSwitchTheCompaniesOncePerActivation) {
  struct Case {
    std::string name;
    std::vector<std::string> companies;
    std::vector<Answer> online;  // the answers of the "online" switches, in order; then 204
    std::vector<bool> active;    // one tick each
    // One entry per tick; an empty string means that tick sent no switch.
    std::vector<std::string> want;
    std::vector<std::string> audit;  // "<Acao>/<Direcao> <Info>" of the switches
  };
  // A refused switch leaves the company due again: with two 403 answers scripted, ticks one to
  // three each send "online c1", the third gets the default 204, and the fourth sends nothing.
  // With two companies, one success is enough to stop the retries until the account goes off and
  // on.
  const Case cases[] = {
      {"online once per activation, offline when switched off, online again when back on",
       {"c1"}, {}, {true, true, false, false, true},
       {"online c1", "", "offline c1", "", "online c1"},
       {"store_online/RES c1", "store_offline/RES c1", "store_online/RES c1"}},
      {"a failing switch is retried on every tick", {"c1"}, {Answer::Status(403), Answer::Status(403)},
       {true, true, true, true}, {"online c1", "online c1", "online c1", ""}, {}},
      {"one company online and one failing: not tried again until off and on", {"c1", "c2"},
       {Answer::Status(204), Answer::Status(403)}, {true, true, false, true},
       {"online c1,online c2", "", "offline c1,offline c2", "online c1,online c2"}, {}},
      {"a token without company ids switches nothing and still polls", {}, {}, {true, true}, {"", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.companies);
    // Use leaves the peer's default companies in place when given an empty list, so a token
    // without companies has to be set on the peer itself.
    if (c.companies.empty()) peer_->SetCompanies({});
    // The audit belongs to the fixture and outlives the worker that Use replaces, so entries of
    // the previous case would otherwise be counted here.
    audit_->Clear();
    peer_->companyActions().Script("online", c.online);
    std::vector<std::string> got;
    // Calls() returns everything since the peer was built; this index carries over the ticks so
    // each one collects only its own new calls.
    std::size_t seen = 0;
    for (bool on : c.active) {
      client_->SetActive(on);
      worker_->Tick(ctx_);
      const auto calls = peer_->companyActions().Calls();
      std::vector<std::string> tick;
      for (; seen < calls.size(); ++seen) tick.push_back(calls[seen].action + " " + calls[seen].order_id);
      got.push_back(fmt::format("{}", fmt::join(tick, ",")));
      // The orders are read on every active tick, the switch failing or not; an inactive account
      // has no health.
      EXPECT_EQ(health_->LookupAccount("DM", kAccount).has_value(), on);
    }
    EXPECT_EQ(got, c.want);
    // An empty expectation skips the audit check; it does not claim that nothing was audited.
    if (!c.audit.empty()) {
      std::vector<std::string> audit;
      for (const auto& e : audit_->Entries()) {
        if (e.Acao.starts_with("store_")) audit.push_back(e.Acao + "/" + e.Direcao + " " + e.Info);
      }
      EXPECT_EQ(audit, c.audit);
    }
    // One order list request per active tick: on, on, off, off, on gives three.
    EXPECT_EQ(peer_->OrderQueries().size(), static_cast<std::size_t>(std::count(c.active.begin(), c.active.end(), true)));
  }
}

// Each company gets its own audit entry, and a single accepted switch already makes the worker
// count as online.
TEST_F(DMWorkerTest, OneSwitchedOnAndOneRefusedAuditsBoth) {
  Use({"c1", "c2"});
  peer_->companyActions().Script("online", {Answer::Status(204), Answer::Status(403)});
  worker_->Tick(ctx_);
  EXPECT_TRUE(worker_->Online());
  std::vector<std::string> got;
  for (const auto& e : audit_->Entries()) {
    // Four characters keep "c2: " and drop the error text after it, so its wording is not pinned;
    // "c1" is shorter and stays whole.
    if (e.Acao == "store_online") got.push_back(e.Direcao + " " + e.Info.substr(0, 4));
  }
  EXPECT_EQ(got, (Steps{"RES c1", "ERR c2: "}));
}

// The age rule and the retry of a stuck placeholder.
TEST_F(DMWorkerTest, NewOrdersByAgeAndStuckPlaceholders) {
  struct Case {
    std::string name;
    // Without a value the document carries no creation time, and the age rule is then not applied.
    std::optional<std::chrono::nanoseconds> age;
    bool stuck;  // an "X" row before the pass
    std::string status, stage;
    std::string want_status;
    Steps want_steps;
  };
  const Steps kNew{"event_received/RES", "order_saved/INT"};
  const Steps kRetried{"placeholder_retry/INT", "order_saved/INT"};
  // The age limit is exclusive: exactly 8 h is still taken, 8 h 1 min is dropped before a
  // placeholder is written, so no row appears. The stuck order of 9 h shows the order of steps:
  // the retry is audited first, then the age check stops it, which leaves the "X". A stuck order
  // reported closed is still imported, because a placeholder goes to the import whatever the
  // status.
  const Case cases[] = {
      {"created 8 h 1 min ago", 8h + 1min, false, "OPENED", "WAITING_COMPANY", "", {}},
      {"created 7 h 59 min ago", 7h + 59min, false, "OPENED", "WAITING_COMPANY", "P", kNew},
      {"created exactly 8 h ago", 8h, false, "OPENED", "WAITING_COMPANY", "P", kNew},
      {"created in the future", -1h, false, "OPENED", "WAITING_COMPANY", "P", kNew},
      {"no creation time", std::nullopt, false, "OPENED", "WAITING_COMPANY", "P", kNew},
      {"pending elsewhere than waiting for the company", 1min, false, "OPENED", "CONFIRMED", "", {}},
      {"cancelled without a row", 1min, false, "CANCELED", "WAITING_COMPANY", "", {}},
      {"stuck X older than 8 h", 9h, true, "OPENED", "WAITING_COMPANY", "X", {"placeholder_retry/INT"}},
      {"stuck X reported closed", 1min, true, "CLOSED", "DELIVERED", "P", kRetried},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("age-{}", ++n);
    if (c.stuck) {
      ASSERT_TRUE(repo_->DMInsertPlaceholder(ctx_, kAccount, id, "OPENED"));
    }
    List({Doc(id, c.status, c.stage, c.age)});
    // The peer keeps the calls of earlier cases, so only those after this position belong to the
    // pass.
    const auto before = peer_->orderActions().Calls().size();
    Pass();
    EXPECT_EQ(status(id), c.want_status);
    EXPECT_EQ(steps(id), c.want_steps);
    // Reaching "P" goes together with one "receive" to the platform and one broadcast; every other
    // outcome in the table has neither.
    const bool taken = c.want_status == "P";
    EXPECT_EQ(orderActions(before), taken ? Steps{"receive " + id} : Steps{});
    EXPECT_EQ(messages(), taken ? Steps{"new_order " + id} : Steps{});
    // Every order met on the way in is archived raw, the old ones on every pass.
    if ((c.stage == "WAITING_COMPANY" && c.status == "OPENED") || c.stuck) {
      EXPECT_GT(count("SELECT COUNT(*) FROM ifoodpedidosjson WHERE CODPEDIDO = '" + id + "'"), 0);
    }
    audit_->Clear();
  }
}

TEST_F(DMWorkerTest, ReceiveIsSentOnceAndAutomaticAcceptanceReleasesWithoutAPlatformCall) {
  // The worker reads this switch through a callback on the fixture, so setting it after SetUp
  // built the worker still takes effect.
  auto_accept_ = true;
  // The acknowledgement fails, yet the broadcast and the release to the ERP must follow, since the
  // pass only records that failure.
  peer_->faults().Set("action", Fault::Status(503));
  List({Doc("o1")});
  Pass();
  EXPECT_EQ(status("o1"), "A");
  EXPECT_EQ(steps("o1"), (Steps{"event_received/RES", "order_saved/INT", "order_receive/ERR", "auto_import/INT",
                                "erp_import/REQ", "status_change/INT"}));
  EXPECT_EQ(messages(), Steps{"new_order o1"});
  const auto tried = patches("/orders/o1/receive");
  // How many times the client tries one "receive" is left open here; only the count after the
  // second pass matters.
  EXPECT_GT(tried, 0u);
  // With the fault gone a repeated "receive" would get through, so an unchanged count shows that
  // none was sent.
  peer_->faults().ClearAll();
  Pass();
  // Listed again in "A": nothing more is sent, the platform's "accept" is the order loops' step.
  EXPECT_EQ(patches("/orders/o1/receive"), tried);
  EXPECT_EQ(patches("/orders/o1/accept"), 0u);
  EXPECT_EQ(steps("o1").size(), 6u);
}

// The platform's status of a stored order, by the stored letter.
TEST_F(DMWorkerTest, StatusFollowUpOfStoredOrders) {
  struct Case {
    std::string name;
    std::string stored;
    std::string status, stage;
    std::string want_status;
    Steps want_steps;
    std::string want_sale;  // the ERP sale's platform status ("" untouched)
  };
  // Letters X, P and A are frozen for the follow-up, apart from a platform end (F), which
  // concludes the order without touching the sale. From the other letters the status is raised,
  // and only F is passed on to the sale: C with READY becomes V and the sale stays untouched. The
  // lower-case "r" checks that the stored letter is upper-cased before it is compared with "R".
  const Case cases[] = {
      {"closed while pending: concluded without a sale", "P", "CLOSED", "DELIVERED", "F",
       {"order_concluded_before_import/INT"}, ""},
      {"closed while approved", "A", "CLOSED", "", "F", {"order_concluded_before_import/INT"}, ""},
      {"closed when ready: raised, the sale follows", "V", "CLOSED", "", "F", {"status_change/INT"}, "F"},
      {"delivered when imported", "I", "OPENED", "DELIVERED", "F", {"status_change/INT"}, "F"},
      {"confirmed while approved", "A", "OPENED", "CONFIRMED", "A", {}, ""},
      {"ready when confirmed: raised, no sale write", "C", "OPENED", "READY", "V", {"status_change/INT"}, ""},
      {"ready when concluded", "F", "OPENED", "READY", "F", {}, ""},
      {"ready while pending", "P", "OPENED", "READY", "P", {}, ""},
      {"ready when cancelled", "r", "OPENED", "READY", "r", {}, ""},
      {"no target", "C", "OPENED", "WAITING_COMPANY", "C", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("st-{}", ++n);
    Imported(id);
    // An ASSERT inside Imported leaves only that helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
    // The sale row must exist with no platform status yet, so that a value read later was written
    // by the pass.
    sale(id);
    set(id, "STATUS = '" + c.stored + "', FONE = '', NDOC = ''");
    List({Doc(id, c.status, c.stage)});
    Pass();
    EXPECT_EQ(status(id), c.want_status);
    EXPECT_EQ(steps(id), c.want_steps);
    EXPECT_EQ(saleStatus(id), c.want_sale);
    // The contact is completed whenever the platform's status gives a letter to follow.
    const bool followed = detail::mapDMStatus(c.status, c.stage) != '\0' && c.stored != "r";
    // The phone was blanked above, so a number here can only come from this pass. Without a target
    // letter, or with a stored "R", the follow-up returns before the contact is completed.
    EXPECT_EQ(column("FONE", id), followed ? "987654321" : "");
    // The worker never sends the platform a status: only the arrival's "receive".
    EXPECT_EQ(peer_->orderActions().Calls().back().action, "receive");
  }
}

TEST_F(DMWorkerTest, ConfirmedPendingOrderWithCOD57IsReleasedOnEveryPass) {
  Imported("o57");
  if (HasFatalFailure()) return;
  set("o57", "COD = 57");
  // This importer only records the codes it is given, so the order stays "P" and the next pass
  // releases it again.
  auto recording = std::make_shared<testsupport::RecordingImporter>();
  IngestDeps d;
  d.Store = repo_;
  d.Importer = recording;
  d.Audit = audit_;
  d.Clock = &clock_;
  // No automatic-acceptance callback is set: a platform acceptance releases a pending order
  // without that switch.
  Worker w(client_, d);
  List({Doc("o57", "OPENED", "CONFIRMED")});
  w.RunOnce(ctx_);
  w.RunOnce(ctx_);
  EXPECT_EQ(recording->Cods(), (std::vector<std::int64_t>{57, 57}));
  EXPECT_EQ(steps("o57"), (Steps{"auto_import/INT", "auto_import/INT"}));
  EXPECT_EQ(status("o57"), "P");
}

TEST_F(DMWorkerTest, AListedCancellationIsAppliedOnce) {
  Imported("o1");
  if (HasFatalFailure()) return;
  // The blanks and lower case check that the status is normalised before it is compared with
  // "CANCELED".
  List({Doc("o1", " canceled ", "")});
  Pass();
  EXPECT_EQ(status("o1"), "R");
  EXPECT_EQ(steps("o1"), Steps{"platform_status/RES"});
  EXPECT_EQ(messages(), Steps{"order_cancelled o1"});
  // The order is listed as cancelled again, but the store reports no change, so nothing is audited
  // or broadcast. The audit was not cleared and still shows the one entry, while the messages were
  // drained by the read above.
  Pass();
  EXPECT_EQ(steps("o1"), Steps{"platform_status/RES"});
  EXPECT_EQ(messages(), Steps{});
}

TEST_F(DMWorkerTest, AFailedListIsAuditedAndMarksTheAccount) {
  peer_->faults().Set("orders", Fault::Status(400));
  Pass();
  // A poll entry belongs to no order, hence the empty id.
  EXPECT_EQ(steps(""), Steps{"polling/ERR"});
  auto h = health_->LookupAccount("DM", kAccount);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->LastErrMsg.empty());
}

TEST_F(DMWorkerTest, AnUnreadableOrderStaysAPlaceholderAndIsRetriedOnTheNextPass) {
  auto bad = nlohmann::json::parse(Doc("o1"));
  // The id and status can still be read, so the placeholder is written before the full parse fails
  // on this field, and the row stays "X".
  bad["products"] = 5;
  List({bad.dump()});
  Pass();
  EXPECT_EQ(status("o1"), "X");
  EXPECT_EQ(steps("o1"), (Steps{"event_received/RES", "order_parsed/ERR"}));
  EXPECT_EQ(messages(), Steps{});

  audit_->Clear();
  List({Doc("o1")});
  Pass();
  EXPECT_EQ(status("o1"), "P");
  // A retry skips "event_received", which the first pass already wrote.
  EXPECT_EQ(steps("o1"), (Steps{"placeholder_retry/INT", "order_saved/INT"}));
  EXPECT_EQ(messages(), Steps{"new_order o1"});
}

// The platform answered: the account is alive, even though nothing in the body can be used.
TEST_F(DMWorkerTest, AnUnreadableListMarksTheAccountAliveAndStops) {
  // "docs" is an object where a list is expected, so decoding fails after the account was marked
  // alive and before the poll is audited.
  peer_->SetOrders(R"({"docs":{"id":"o1"}})");
  Pass();
  auto h = health_->LookupAccount("DM", kAccount);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->LastErrMsg.empty());
  EXPECT_TRUE(audit_->Entries().empty());
}

TEST_F(DMWorkerTest, AnIncompleteAccountPollsNothing) {
  auto cfg = testutil::ReadyConfig(*peer_);
  cfg.Username.clear();
  client_->SetConfig(cfg);
  worker_->Tick(ctx_);
  worker_->Tick(ctx_);
  // Neither the order API nor the token service is contacted while the user name is missing.
  EXPECT_EQ(peer_->api().RequestCount() + peer_->auth().RequestCount(), 0u);
  EXPECT_FALSE(health_->LookupAccount("DM", kAccount));
}

}  // namespace
}  // namespace quintaro::deliverymuch::testing
