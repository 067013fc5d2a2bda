// The ingest worker against the fake iFood peer, the order store on the test MariaDB, the real
// orchestrator and the real hub read through a WebSocket client.
#include "platform/ifood/worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "app/orchestrator.hpp"
#include "core/time.hpp"
#include "platform/ifood/client_test_util.hpp"
#include "platform/ifood/parser.hpp"
#include "platform/kit/connector_test_util.hpp"
#include "support/captured_log_writer.hpp"
#include "support/ifood_orders.hpp"

namespace quintaro::ifood {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeEvent;
using testsupport::Fault;

// A fixture document as iFood would send it for `order`, created `age` ago (none: no creation time).
std::string Doc(const std::string& order, std::optional<std::chrono::nanoseconds> age = 0s,
                const std::function<void(core::Json&)>& tweak = nullptr) {
  // Starts from one fixture, so documents differ only in id, creation time and what `tweak`
  // changes. An age of 8h + 1s gives a creation time just past the age limit; a negative age of
  // -1h puts it one hour in the future.
  auto j = core::Json::parse(testsupport::ReadIFoodFixture("delivery_benefits"));
  j["id"] = order;
  if (age) {
    j["createdAt"] = core::FormatRFC3339Nano(core::RealClock().Now() - *age);
  } else {
    j.erase("createdAt");
  }
  // Runs last, so a case can overwrite the id or write a creation time of its own after passing no
  // age.
  if (tweak) tweak(j);
  return j.dump();
}

// Forwards to the real store; the import waits first, so another pass can finish the order.
class SlowImportStore final : public ports::IFoodStore {
 public:
  // `wait` is spent before each import only; the other calls go straight through to the shared
  // store.
  SlowImportStore(std::shared_ptr<ports::IFoodStore> s, std::chrono::milliseconds wait) : s_(std::move(s)), wait_(wait) {}
  core::Result<void> IFoodApplyReceivedOrder(const core::Context& ctx, std::string_view order, std::string_view raw,
                                             const domain::OpenDeliveryOrderPatch& patch,
                                             const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                             const std::vector<domain::IFoodPayment>& payments) override {
    // The wait lies between the placeholder and the import. During it the row can still be at "X"
    // for this pass while another pass imports the order, and the real store must then refuse the
    // late import.
    ctx.SleepFor(wait_);
    return s_->IFoodApplyReceivedOrder(ctx, order, raw, patch, lines, payments);
  }
  core::Result<std::optional<std::string>> IFoodGetOrderConta(const core::Context& ctx, std::string_view o) override {
    return s_->IFoodGetOrderConta(ctx, o);
  }
  core::Result<ports::OrderStatusRef> IFoodGetOrderStatus(const core::Context& ctx, std::string_view o) override {
    return s_->IFoodGetOrderStatus(ctx, o);
  }
  core::Result<void> IFoodInsertPlaceholder(const core::Context& ctx, std::string_view a, std::string_view o,
                                            std::string_view e) override {
    // Not delayed, so two passes compete for the placeholder at their natural speed.
    return s_->IFoodInsertPlaceholder(ctx, a, o, e);
  }
  core::Result<bool> IFoodMarkCancelled(const core::Context& ctx, std::string_view o) override {
    return s_->IFoodMarkCancelled(ctx, o);
  }
  core::Result<bool> IFoodMarkConcluded(const core::Context& ctx, std::string_view o) override {
    return s_->IFoodMarkConcluded(ctx, o);
  }
  core::Result<bool> IFoodRememberCancellation(const core::Context& ctx, std::string_view a, std::string_view o,
                                               std::string_view e) override {
    return s_->IFoodRememberCancellation(ctx, a, o, e);
  }
  core::Result<bool> IFoodOrderRowExists(const core::Context& ctx, std::string_view o) override {
    return s_->IFoodOrderRowExists(ctx, o);
  }
  core::Result<bool> IFoodUpdateIFoodStatus(const core::Context& ctx, std::string_view o, std::string_view s) override {
    return s_->IFoodUpdateIFoodStatus(ctx, o, s);
  }

 private:
  std::shared_ptr<ports::IFoodStore> s_;
  std::chrono::milliseconds wait_;
};

// Connects a client, the orchestrator and the worker's dependencies to the fake peer and to the
// store, hub, health list and audit of the base fixture. Tests queue events on `peer_`, call
// Pass() and then read rows, audit steps and messages. `deps_` holds a callback into the fixture,
// so it must not be used after the test object is gone.
class IngestTest : public kit::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the base's members are used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The tokens come from the peer itself, so it knows them when the client presents them.
    auto [access, refresh] = peer_.IssueTokens();
    IFoodConfig cfg = testutil::ReadyConfig(peer_.URL());
    cfg.AccessToken = access;
    cfg.RefreshToken = refresh;
    cfg.AccessTokenExpiry = core::RealClock().Now() + 1h;
    cfg.RefreshTokenExpiry = core::RealClock().Now() + 24h;
    client_ = NewClient(cfg);
    orch_ = app::NewOrchestrator(repo_, repo_, repo_, audit_);
    // The switch is a callback that reads the fixture at the moment of the call, so a case can
    // change `auto_accept_` without rebuilding the dependencies.
    deps_ = IngestDeps{.Store = repo_,
                       .Importer = orch_,
                       .AutoAccept = [this] { return switchAutoAccept(); },
                       .Hub = hs_->hub(),
                       .Health = health_,
                       .Audit = audit_};
  }
  std::shared_ptr<Client> NewClient(const IFoodConfig& cfg, std::string idconta = "loja1") {
    return std::make_shared<Client>(
        ClientParts{.cfg = cfg, .hc = testutil::FastHttpClient(), .store = nullptr, .idconta = std::move(idconta)});
  }
  // Stands in for the account's auto-accept switch and can also play an operator who is quicker
  // than the worker. With `operator_first_` set, the row is moved to "A" just before the switch
  // answers yes, so the worker finds the order already approved when it tries to release it.
  bool switchAutoAccept() {
    if (!operator_first_.empty()) {
      db().Exec("UPDATE ifoodmovimento SET STATUS = 'A' WHERE CODPEDIDO = '" + operator_first_ + "'");
    }
    return auto_accept_;
  }
  // Runs in the test's own thread and returns when the pass is over, so assertions after it see
  // its final state.
  void Pass() { RunOnce(ctx_, *client_, deps_); }

  testsupport::FakeIFoodPeer peer_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<app::Orchestrator> orch_;
  IngestDeps deps_;
  bool auto_accept_ = true;
  // Empty means no operator steps in; otherwise the order to approve when the switch is asked.
  std::string operator_first_;
};

TEST_F(IngestTest, NewOrderIsStoredAnnouncedAcknowledgedAndReleased) {
  auto gen = testsupport::IFoodOrderGenerator({.seed = 3});
  auto o = gen.Next();
  auto doc = core::Json::parse(o.json);
  // One hour old lies well inside the 8 hour limit, so the order has to be imported.
  doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now() - 1h);
  const std::string ev = peer_.AddOrder(o.id, doc.dump());
  Pass();

  // With auto-accept on and an importer present, a single pass takes the order through "P" to "A".
  EXPECT_EQ(status(o.id), "A");
  EXPECT_EQ(scalar("SELECT STATUSIFOOD FROM ifoodmovimento WHERE CODPEDIDO = '" + o.id + "'"), "PLACED");
  EXPECT_EQ(scalar("SELECT IDCONTA FROM ifoodmovimento WHERE CODPEDIDO = '" + o.id + "'"), "loja1");
  // Lines and payments hang on the header's generated COD, not on the iFood order id.
  const std::string cod = scalar("SELECT COD FROM ifoodmovimento WHERE CODPEDIDO = '" + o.id + "'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifooddetmovimento WHERE CODMOV = " + cod), o.item_count);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodpagamentos WHERE CODMOV = " + cod), o.payment_count);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodpedidosjson WHERE CODPEDIDO = '" + o.id + "'"), 1);
  EXPECT_EQ(archivedFiles(), 1);

  // The order of the steps is part of the check. The acknowledgement comes after "order_saved", so
  // an event is not given up before its order is stored, and before "auto_import", so it does not
  // wait for the ERP.
  EXPECT_EQ(steps(o.id), (std::vector<std::string>{"event_received/RES", "fetch_order/RES", "order_parsed/INT",
                                                   "order_placeholder/INT", "order_saved/INT", "ack/REQ",
                                                   "auto_import/INT", "erp_import/REQ", "status_change/INT"}))
      << ::testing::PrintToString(steps(o.id));
  auto msgs = hs_->Drain();
  ASSERT_FALSE(msgs.empty());
  // Only the first message is compared in full, because the release that follows may send messages
  // of its own.
  EXPECT_EQ(msgs[0], (core::Json{{"type", "new_order"}, {"plataforma", "IF"}, {"order_id", o.id}, {"display_id", o.display_id}}));
  EXPECT_EQ(peer_.events().AckedIDs(), std::vector<std::string>{ev});
  EXPECT_TRUE(health_->LookupAccount("IF", "loja1"));

  // The same event delivered again (its acknowledgement lost on the way) makes no second row.
  peer_.PushEvent(o.id, "PLACED");
  // The row is already at "A", so the event is settled from the stored status. The fetch count
  // staying at 1 shows that the document is not requested again.
  Pass();
  EXPECT_EQ(status(o.id), "A");
  EXPECT_EQ(peer_.documents().Fetches(o.id), 1u);
  EXPECT_EQ(peer_.events().Pending(), 0u);
}

// Every case runs on an order of its own: the events queued, one or more passes, then the row,
// the audit entries of the order, the messages and the acknowledgements.
TEST_F(IngestTest, EventTable) {
  // The cases below fill these fields by position, so a new field belongs at the end with a
  // default; inserted earlier, it would shift the values of the existing cases.
  struct Case {
    std::string name;
    std::function<void(const std::string& order)> script;  // the events and the stored state
    std::string want_status;                                // "" no row
    std::vector<std::string> want_steps;
    std::vector<std::string> want_messages;  // "<type>" of the order's messages
    // Acknowledgements this case adds, since the peer's list keeps growing over the whole table.
    std::size_t want_acks;
    // A case with two passes shows what redelivery does: an event left unacknowledged by the first
    // pass comes back in the second.
    int passes = 1;
    bool auto_accept = false;
    std::function<void(const std::string& order)> between;  // after the first pass
    // Left empty, the audit texts are not checked.
    std::string want_info;                                  // in one of the order's audit texts
  };
  // The steps of one plain import with auto-accept off, which leaves the row at "P".
  const std::vector<std::string> kStored = {"event_received/RES", "fetch_order/RES", "order_parsed/INT",
                                            "order_placeholder/INT", "order_saved/INT", "ack/REQ"};
  // Sold, concluded and moved to the archive: no live row any more.
  auto archived = [this](const std::string& order) {
    // COD is derived from the number in the order id to stay unique: "t30" gives 90030. Both
    // archive tables get a row, the order header and the ERP sale, while the live tables stay
    // empty.
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, STATUS, IDCONTA) VALUES (" +
                          std::to_string(90000 + std::stoi(order.substr(1))) + ", '" + order + "', 'IF', 'F', 'loja1')"));
    ASSERT_TRUE(db().Exec("INSERT INTO movimentoam (COD, CODPEDIDOIFOOD, STATUS) VALUES (" +
                          std::to_string(90000 + std::stoi(order.substr(1))) + ", '" + order + "', 'F')"));
  };
  auto row = [this](const std::string& order, const std::string& status) {
    // Only a header, without lines or payments, which is enough for events that look at or change
    // the status.
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, SERVIDOR) VALUES ('" + order +
                          "', 'IF', '" + status + "', 'caixa1')"));
  };
  const std::vector<Case> cases = {
      {"new", [&](auto o) { peer_.AddOrder(o, Doc(o)); }, "P", kStored, {"new_order"}, 1},
      {"lower case code with blanks", [&](auto o) {
         // Put stores the document without queueing an event, so the oddly written code is the
         // only one delivered. It must be trimmed and matched regardless of case.
         peer_.documents().Put(o, Doc(o));
         peer_.PushEvent(o, "  placed ");
       }, "P", kStored, {"new_order"}, 1},
      {"known P re-acknowledged", [&](auto o) { row(o, "P"); peer_.AddOrder(o, Doc(o)); }, "P",
       {"event_received/RES", "event_duplicate/INT", "ack/REQ"}, {}, 1},
      {"known R re-acknowledged", [&](auto o) { row(o, "R"); peer_.AddOrder(o, Doc(o)); }, "R",
       {"event_received/RES", "event_duplicate/INT", "ack/REQ"}, {}, 1},
      {"placeholder retried", [&](auto o) {
         // Leaves the row at "X", as a pass that stopped before its import would. The order is
         // then taken up again and logged as "placeholder_retry", not refused as a duplicate.
         ASSERT_TRUE(repo_->IFoodInsertPlaceholder(ctx_, "loja1", o, "ev-old"));
         peer_.AddOrder(o, Doc(o));
       }, "P",
       {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "placeholder_retry/INT", "order_saved/INT",
        "ack/REQ"}, {"new_order"}, 1},
      {"fetch 404", [&](auto o) { peer_.PushEvent(o, "PLACED"); }, "", {"event_received/RES", "fetch_order/ERR"}, {}, 0},
      {"fetch 500 then fine", [&](auto o) {
         // Fails one fetch only. The first pass leaves the event unacknowledged, so the second
         // receives it again and completes the import.
         peer_.faults().Set("fetch", Fault::Status(500, 1));
         peer_.AddOrder(o, Doc(o));
       }, "P",
       {"event_received/RES", "fetch_order/ERR", "event_received/RES", "fetch_order/RES", "order_parsed/INT",
        "order_placeholder/INT", "order_saved/INT", "ack/REQ"}, {"new_order"}, 1, 2},
      {"unparsable, archived on every delivery", [&](auto o) { peer_.AddOrder(o, "{\"id\": [1,"); }, "",
       {"event_received/RES", "fetch_order/RES", "order_parsed/ERR", "event_received/RES", "fetch_order/RES",
        "order_parsed/ERR"}, {}, 0, 2},
      {"off-platform", [&](auto o) {
         // The order type is known only after fetching and parsing, so those steps appear before
         // the discard. The event is still acknowledged, because a retry would end the same way.
         peer_.AddOrder(o, Doc(o, 0s, [](core::Json& j) { j["additionalInfo"]["metadata"]["orderType"] = "OFF_PLATFORM"; }));
       }, "", {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "order_discarded_off_platform/INT", "ack/REQ"},
       {}, 1},
      {"8 h 1 s old", [&](auto o) { peer_.AddOrder(o, Doc(o, 8h + 1s)); }, "",
       {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "order_discarded_age/INT", "ack/REQ"}, {}, 1},
      {"no creation time", [&](auto o) { peer_.AddOrder(o, Doc(o, std::nullopt)); }, "P", kStored, {"new_order"}, 1},
      {"created in the future", [&](auto o) { peer_.AddOrder(o, Doc(o, -1h)); }, "P", kStored, {"new_order"}, 1},
      // A cancellation that meets no row is remembered as the order's row at "R".
      {"cancel without row", [&](auto o) { peer_.PushEvent(o, "CANCELLED"); }, "R",
       {"event_received/RES", "platform_status/RES", "ack/REQ"}, {}, 1},
      {"cancel, then the order in one poll", [&](auto o) {
         // The cancellation finds no row and leaves one at "R". The arrival then meets that row
         // and ends as a duplicate without a fetch, even though auto-accept is on.
         peer_.PushEvent(o, "CANCELLED");
         peer_.AddOrder(o, Doc(o));
       }, "R", {"event_received/RES", "platform_status/RES", "ack/REQ", "event_received/RES", "event_duplicate/INT",
                "ack/REQ"}, {}, 2, 1, true},
      // Handled by creation time (the order first), yet the order is never imported live.
      {"cancel created after the order it precedes", [&](auto o) {
         // The arrival is handled first, yet "platform_status" appears within its steps: the
         // waiting cancellation is applied before the arrival is judged. When the cancellation's
         // own turn comes, only its receipt and acknowledgement are left.
         peer_.events().Push(FakeEvent{"cx-" + o, o, "CANCELLED", "2025-01-01T12:00:05Z"});
         peer_.AddOrder(o, Doc(o));
       }, "R", {"event_received/RES", "platform_status/RES", "event_duplicate/INT", "ack/REQ", "event_received/RES",
                "ack/REQ"}, {}, 2, 1, true},
      {"cancel, then the order in the next poll", [&](auto o) { peer_.PushEvent(o, "CANCELLED"); }, "R",
       {"event_received/RES", "platform_status/RES", "ack/REQ", "event_received/RES", "event_duplicate/INT", "ack/REQ"},
       {}, 2, 2, true, [&](auto o) { peer_.AddOrder(o, Doc(o)); }},
      {"status created after the order it precedes", [&](auto o) {
         // Queued first but created later, so it has to wait for the import. Handled in queue
         // order it would find no row to update, and the DISPATCHED status would be lost.
         peer_.events().Push(FakeEvent{"dx-" + o, o, "DISPATCHED", "2025-01-01T12:00:05Z"});
         peer_.AddOrder(o, Doc(o));
       }, "P", {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "order_placeholder/INT", "order_saved/INT",
                "ack/REQ", "event_received/RES", "platform_status/RES", "ack/REQ"}, {"new_order", "order_status"}, 2},
      {"cancel", [&](auto o) { row(o, "A"); peer_.PushEvent(o, "CANCELLED"); }, "R",
       {"event_received/RES", "platform_status/RES", "ack/REQ"}, {"order_cancelled"}, 1},
      {"confirmed twice", [&](auto o) { row(o, "C"); peer_.PushEvent(o, "CONFIRMED"); peer_.PushEvent(o, "confirmed"); },
       "C", {"event_received/RES", "platform_status/RES", "ack/REQ", "event_received/RES", "platform_status/RES", "ack/REQ"},
       {"order_status"}, 2},
      {"dispatched without row", [&](auto o) { peer_.PushEvent(o, "DISPATCHED"); }, "",
       {"event_received/RES", "platform_status/RES", "ack/REQ"}, {}, 1},
      {"concluded on arrival", [&](auto o) {
         // The order is first heard of when it is already concluded. It is imported directly at
         // "F", with no "new_order" message and no release to the ERP, although auto-accept is on.
         peer_.documents().Put(o, Doc(o));
         peer_.PushEvent(o, "CONCLUDED");
       }, "F", {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "order_concluded_on_arrival/INT", "ack/REQ"},
       {}, 1, 1, true},
      {"concluded known", [&](auto o) { row(o, "T"); peer_.PushEvent(o, "CONCLUDED"); }, "T",
       {"event_received/RES", "platform_status/RES", "ack/REQ"}, {"order_status"}, 1},
      {"unknown code", [&](auto o) { peer_.PushEvent(o, "HANDSHAKE_DISPUTE"); }, "", {"event_received/RES", "ack/REQ"},
       {}, 1},
      {"event without id", [&](auto o) {
         // An event without an id cannot be acknowledged, so it is passed over entirely: no audit
         // step and no row, even though its document is available.
         peer_.documents().Put(o, Doc(o));
         peer_.events().Push(FakeEvent{"", o, "PLACED", ""});
       }, "", {}, {}, 0},
      // A later event of the order waits for its arrival: both stay queued until the fetch works.
      {"status behind an unsettled arrival", [&](auto o) {
         // In the first pass the failed fetch also holds back DISPATCHED, which does not even get
         // an "event_received". The second pass then handles both in order, giving two
         // acknowledgements.
         peer_.faults().Set("fetch", Fault::Status(500, 1));
         peer_.AddOrder(o, Doc(o));
         peer_.PushEvent(o, "DISPATCHED");
       }, "P",
       {"event_received/RES", "fetch_order/ERR", "event_received/RES", "fetch_order/RES", "order_parsed/INT",
        "order_placeholder/INT", "order_saved/INT", "ack/REQ", "event_received/RES", "platform_status/RES", "ack/REQ"},
       {"new_order", "order_status"}, 2, 2},
      // An arrival redelivered after the order's whole life: sold and archived, nothing comes back.
      {"placed after the archive", [&](auto o) {
         // The live table no longer knows the order, so the document is fetched and parsed again.
         // The store then refuses the placeholder, and the event ends as an acknowledged
         // duplicate.
         archived(o);
         peer_.AddOrder(o, Doc(o));
       }, "", {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "event_duplicate/INT", "ack/REQ"}, {}, 1, 1,
       true},
      {"placed with an ERP sale and no live row", [&](auto o) {
         // The ERP sale alone is enough for the refusal; no order header exists here, live or
         // archived.
         ASSERT_TRUE(db().Exec("INSERT INTO movimento (CODPEDIDOIFOOD, STATUS) VALUES ('" + o + "', 'F')"));
         peer_.AddOrder(o, Doc(o));
       }, "", {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "event_duplicate/INT", "ack/REQ"}, {}, 1, 1,
       true},
      {"concluded after the archive", [&](auto o) {
         // Unlike a conclusion for an unknown order, this one must not import at "F": the archive
         // already holds the order, so the event is only noted and acknowledged.
         archived(o);
         peer_.documents().Put(o, Doc(o));
         peer_.PushEvent(o, "CONCLUDED");
       }, "", {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "platform_status/RES", "ack/REQ"}, {}, 1},
      {"cancel after the archive", [&](auto o) {
         // No "R" row may be remembered here. It would bring an archived order back into the live
         // table and break the limit of one header per order checked below.
         archived(o);
         peer_.PushEvent(o, "CANCELLED");
       }, "", {"event_received/RES", "ack/REQ"}, {}, 1},
      // An amount the ERP cannot hold: unreadable, like a document that does not parse.
      {"quantity of 1e300", [&](auto o) {
         // 1e300 is valid JSON but beyond what the ERP accepts, so parsing rejects the document.
         // No placeholder is written and the event stays queued, as with broken JSON.
         peer_.AddOrder(o, Doc(o, 0s, [](core::Json& j) { j["items"][0]["quantity"] = 1e300; }));
       }, "", {"event_received/RES", "fetch_order/RES", "order_parsed/ERR"}, {}, 0, 1, false, nullptr,
       "parse failed: parse order: valor fora do intervalo aceito pelo ERP: quantidade do item 1"},
      {"8 h 1 s old, written at -03:00", [&](auto o) {
         // Doc leaves the creation time out and the tweak writes it as literal text. The fraction
         // and the offset must be understood for the age check, and the audit text must quote the
         // time exactly as iFood wrote it.
         peer_.AddOrder(o, Doc(o, std::nullopt, [](core::Json& j) { j["createdAt"] = "2025-01-01T09:00:00.5-03:00"; }));
       }, "", {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "order_discarded_age/INT", "ack/REQ"}, {}, 1,
       1, false, nullptr, "criado em 2025-01-01T09:00:00.5-03:00"},
      {"lost acknowledgement", [&](auto o) {
         // The order is saved but its acknowledgement fails once. The redelivered event finds the
         // row at "P" and is only acknowledged, so there is one import and one "new_order" over
         // two passes.
         peer_.faults().Set("ack", Fault::Status(500, 1));
         peer_.AddOrder(o, Doc(o));
       }, "P",
       {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "order_placeholder/INT", "order_saved/INT", "ack/ERR",
        "event_received/RES", "event_duplicate/INT", "ack/REQ"}, {"new_order"}, 1, 2},
      {"auto-accept", [&](auto o) { peer_.AddOrder(o, Doc(o)); }, "A",
       {"event_received/RES", "fetch_order/RES", "order_parsed/INT", "order_placeholder/INT", "order_saved/INT", "ack/REQ",
        "auto_import/INT", "erp_import/REQ", "status_change/INT"}, {"new_order"}, 1, 1, true},
      {"operator approved first", [&](auto o) { operator_first_ = o; peer_.AddOrder(o, Doc(o)); }, "A", kStored,
       {"new_order"}, 1, 1, true},
  };
  // Taken from the parser rather than written as a number, so the expectation follows the fixture
  // when it changes.
  const std::size_t doc_lines = ParseIFoodOrder(Doc("x"))->Lines.size();
  int n = 0;
  std::map<std::string, std::string> ids;  // case name to its order
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One letter and then the number: `archived` cuts off exactly one character before it reads
    // the number.
    const std::string order = "t" + std::to_string(++n);
    ids[c.name] = order;
    // Cases such as "fetch 404" leave their event queued on purpose. Without clearing, it would be
    // delivered again in the next case and add to the faults and steps seen there.
    peer_.events().Clear();
    peer_.faults().ClearAll();
    audit_->Clear();
    // Called for its side effect: it drains messages still waiting from the case before.
    messages();
    operator_first_.clear();
    auto_accept_ = c.auto_accept;
    const std::size_t acked_before = peer_.events().AckedIDs().size();
    c.script(order);
    for (int p = 0; p < c.passes; ++p) {
      // Runs once, ahead of the second pass, so what it queues arrives in a later poll than the
      // script's events.
      if (p == 1 && c.between) c.between(order);
      Pass();
    }

    EXPECT_EQ(status(order), c.want_status);
    EXPECT_EQ(steps(order), c.want_steps) << ::testing::PrintToString(steps(order));
    std::vector<std::string> got;
    for (const auto& m : messages()) {
      // An entry reads like "new_order t1". Matching the blank together with the id compares the
      // whole id, so "t1" does not pick up a message of "xt1", and the text before the first blank
      // is the type.
      if (m.ends_with(" " + order)) got.push_back(m.substr(0, m.find(' ')));
    }
    EXPECT_EQ(got, c.want_messages);
    EXPECT_EQ(peer_.events().AckedIDs().size() - acked_before, c.want_acks);
    if (!c.want_info.empty()) {
      std::string infos;
      for (const auto& e : audit_->Entries()) {
        // The texts are joined because the wanted one may stand in whichever of the order's
        // entries carries it.
        if (e.CodPedido == order) infos += e.Info + "\n";
      }
      EXPECT_NE(infos.find(c.want_info), std::string::npos) << infos;
    }
    // Whatever the events, the order has at most one header, live and archived together.
    EXPECT_LE(count("SELECT (SELECT COUNT(*) FROM ifoodmovimento WHERE CODPEDIDO = '" + order +
                    "') + (SELECT COUNT(*) FROM ifoodmovimentoam WHERE CODPEDIDO = '" + order + "')"),
              1);
    // An order the pass imported has the document's lines.
    if (std::count(c.want_steps.begin(), c.want_steps.end(), "order_saved/INT") == 1 || c.want_status == "F") {
      // Also covers the case ending at "F", which imports its lines without an "order_saved" step.
      // An order imported twice would show double the number of lines here.
      EXPECT_EQ(count("SELECT COUNT(*) FROM ifooddetmovimento d JOIN ifoodmovimento m ON m.COD = d.CODMOV WHERE "
                      "m.CODPEDIDO = '" + order + "'"),
                static_cast<int>(doc_lines));
    }
  }
  // `at` throws for an unknown name, so renaming a case without changing the checks below makes
  // the test fail instead of reading a wrong row.
  auto statusIFood = [&](const std::string& name) {
    return scalar("SELECT STATUSIFOOD FROM ifoodmovimento WHERE CODPEDIDO = '" + ids.at(name) + "'");
  };
  EXPECT_EQ(statusIFood("concluded on arrival"), "CONCLUDED");
  // The row's own status stayed at "T" in this case; the conclusion is recorded only in the iFood
  // status.
  EXPECT_EQ(statusIFood("concluded known"), "CONCLUDED");
  EXPECT_EQ(statusIFood("cancel created after the order it precedes"), "CANCELLED");
  EXPECT_EQ(statusIFood("status created after the order it precedes"), "DISPATCHED");
  // The unparsable document is kept for replay: fetched and archived on each delivery (the table
  // holds one row per order).
  const std::string unparsable = ids.at("unparsable, archived on every delivery");
  // Two passes and two fetches: an unreadable document is requested anew on each delivery, not
  // taken from the archive.
  EXPECT_EQ(peer_.documents().Fetches(unparsable), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodpedidosjson WHERE CODPEDIDO = '" + unparsable + "'"), 1);
  // A cancelled order is never fetched, and nothing of it reaches the ERP.
  for (const char* name : {"cancel, then the order in one poll", "cancel created after the order it precedes",
                           "cancel, then the order in the next poll"}) {
    // Fetching nothing proves the cancellation was settled first; otherwise the arrival would have
    // requested the document.
    EXPECT_EQ(peer_.documents().Fetches(ids.at(name)), 0u) << name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM ifooddetmovimento d JOIN ifoodmovimento m ON m.COD = d.CODMOV WHERE "
                  "d.VALOR < 0"),
            0);
}

// Two passes share the client, the store and the queue, and differ only in how long they wait
// before an import. Whichever loses the race for an order must leave the winner's row alone.
TEST_F(IngestTest, TwoPassesAtOnceLeaveOneRowThatTheSlowerPassNeverLowers) {
  auto slow = deps_;
  // 400 ms is meant to give the other pass time to import and release the same order before this
  // import is tried.
  slow.Store = std::make_shared<SlowImportStore>(repo_, 400ms);
  testsupport::IFoodOrderGenerator gen({.seed = 11});
  std::vector<testsupport::GeneratedIFoodOrder> orders;
  for (int i = 0; i < 4; ++i) {
    orders.push_back(gen.Next());
    auto doc = core::Json::parse(orders.back().json);
    doc["createdAt"] = core::FormatRFC3339(core::RealClock().Now());
    peer_.AddOrder(orders.back().id, doc.dump());
  }
  // Both polls answer before either pass acknowledges anything.
  peer_.faults().Set("fetch", Fault::Delay(50ms));
  std::thread slower([&] { RunOnce(ctx_, *client_, slow); });
  std::thread faster([&] { RunOnce(ctx_, *client_, deps_); });
  // Both passes must be over before rows and audit entries are read; until then the slower one may
  // still be writing.
  slower.join();
  faster.join();

  // The losing pass must settle its copy of an event too, so nothing stays queued.
  EXPECT_EQ(peer_.events().Pending(), 0u);
  for (const auto& o : orders) {
    SCOPED_TRACE(o.id);
    // A late import that overwrote the row would put it back to "P".
    EXPECT_EQ(status(o.id), "A");
    const std::string cod = scalar("SELECT COD FROM ifoodmovimento WHERE CODPEDIDO = '" + o.id + "'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM ifooddetmovimento WHERE CODMOV = " + cod), o.item_count);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodpagamentos WHERE CODMOV = " + cod), o.payment_count);
    int announced = 0;
    // The comparison adds 1 for each "order_saved" of this order, so a total of 1 means exactly
    // one pass stored it.
    for (const auto& e : audit_->Entries()) announced += e.CodPedido == o.id && e.Acao == "order_saved";
    EXPECT_EQ(announced, 1);
  }
  int news = 0;
  for (const auto& m : messages()) news += m.starts_with("new_order ");
  // Four orders, four announcements: the refused imports must not announce anything.
  EXPECT_EQ(news, 4);
}

TEST_F(IngestTest, PollFailureMarksHealthAndShutdownDuringAPollStaysQuiet) {
  testsupport::LogCapture cap;
  // One failed poll, with nothing else queued, so the health entry, the log line and the single
  // audit step all stem from it.
  peer_.faults().Set("poll", Fault::Status(500, 1));
  Pass();
  auto h = health_->LookupAccount("IF", "loja1");
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->LastErrMsg.empty());
  EXPECT_TRUE(cap.log.FindJson("code", "IFOOD_POLL_FAIL"));
  EXPECT_EQ(audit_->Steps(), std::vector<std::string>{"polling/ERR"});

  audit_->Clear();
  cap.log.Clear();
  auto [ctx, cancel] = core::WithCancel(ctx_);
  // The answer is held back for 2 s and the cancel comes after 200 ms, so the context ends while
  // the poll is still waiting.
  peer_.faults().Set("poll", Fault::Delay(2s, 1));
  // The init-capture gives the thread a context of its own, as structured bindings are awkward to
  // capture directly.
  std::thread t([&, ctx = ctx] { RunOnce(ctx, *client_, deps_); });
  std::this_thread::sleep_for(200ms);
  cancel();
  t.join();
  // A poll ended by shutdown is no failure of the platform, so it leaves neither a log line nor an
  // audit entry.
  EXPECT_FALSE(cap.log.FindJson("code", "IFOOD_POLL_FAIL"));
  EXPECT_TRUE(audit_->Entries().empty());
}

TEST_F(IngestTest, LoopFloorInactiveAccountAndOneNotReadyNotice) {
  testsupport::LogCapture cap;
  core::FakeClock clock;
  // The loop now waits on this clock, so ticks happen only when the test advances it. The clock
  // must outlive the loops, which are joined before the test returns.
  deps_.Clock = &clock;
  IFoodConfig cfg = client_->ConfigSnapshot();
  // Below the 5 s minimum on purpose, to show that the loop raises it.
  cfg.PollInterval = 2s;
  ASSERT_TRUE(client_->SetCredentials(cfg));
  auto [ctx, cancel] = core::WithCancel(ctx_);
  std::thread loop([&, ctx = ctx] { RunIngestLoop(ctx, client_, deps_); });
  auto polls = [&] { return peer_.events().Polls(); };
  // First gives the expected poll up to 2.5 s of real time (500 waits of 5 ms), then waits until
  // the loop sleeps on the fake clock again. Advancing earlier could move the time before the loop
  // has set its next tick.
  auto settle = [&](std::size_t want) {
    for (int i = 0; i < 500 && polls() < want; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(clock.WaitForSleepers(1));
  };
  settle(1);
  EXPECT_EQ(polls(), 1u);  // the first pass at once
  clock.Advance(2s);
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // The configured 2 s have passed without a poll, and the loop is still asleep.
  EXPECT_EQ(polls(), 1u);
  // Brings the total to 2 s + 3 s = 5 s, exactly the minimum interval.
  clock.Advance(3s);
  settle(2);
  EXPECT_EQ(polls(), 2u);  // 5 s, not 2 s

  // Inactive: no call and the account leaves the health list on every tick.
  client_->SetActive(false);
  // Deactivating alone changes nothing yet; the entry is removed by the next tick.
  EXPECT_TRUE(health_->LookupAccount("IF", "loja1"));
  clock.Advance(5s);
  // An inactive tick makes no poll that could be counted, so the disappearing health entry is the
  // sign that it ran.
  for (int i = 0; i < 500 && health_->LookupAccount("IF", "loja1"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(health_->LookupAccount("IF", "loja1"));
  ASSERT_TRUE(clock.WaitForSleepers(1));
  EXPECT_EQ(polls(), 2u);
  client_->SetActive(true);
  clock.Advance(5s);
  settle(3);
  // The same loop resumes polling on the next tick after reactivation, without being started
  // again.
  EXPECT_EQ(polls(), 3u);
  cancel();
  loop.join();
  EXPECT_TRUE(cap.log.Contains("loop de ingestão encerrado"));

  // Three accounts without a merchant id: one notice in all.
  rearmNotReadyNotice();
  // Without a merchant id the client is not ready, so the loops keep ticking but have nothing they
  // may poll.
  cfg.MerchantID = "";
  std::vector<std::thread> loops;
  auto [ctx2, cancel2] = core::WithCancel(ctx_);
  for (int i = 0; i < 3; ++i) {
    // `i` is captured by value because the loop variable changes while the threads start; `cfg` is
    // shared by reference and is not changed again.
    loops.emplace_back([&, i, ctx2 = ctx2] { RunIngestLoop(ctx2, NewClient(cfg, "c" + std::to_string(i)), deps_); });
  }
  // Three sleepers mean each loop is through its first attempt. The advance then gives each a
  // second one, so a notice repeated per tick or per account would be counted below.
  ASSERT_TRUE(clock.WaitForSleepers(3));
  clock.Advance(5s);
  ASSERT_TRUE(clock.WaitForSleepers(3));
  cancel2();
  for (auto& t : loops) t.join();
  EXPECT_EQ(cap.log.FindAll("IFOOD_CREDENTIALS_INCOMPLETE").size(), 1u);
  // Unchanged since the first loop ended: an account that is not ready never reaches the peer.
  EXPECT_EQ(polls(), 3u);
}

}  // namespace
}  // namespace quintaro::ifood
