// The ingest worker against the fake Open Delivery peer, the order store on the test MariaDB, the
// real orchestrator and the real hub read through a WebSocket client.
#include "platform/opendelivery/worker.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/opendelivery/worker_test_util.hpp"

namespace quintaro::opendelivery {
namespace {

using namespace std::chrono_literals;
using testing::kAccount;
using testing::ODWorkerTest;
using testsupport::FakeEvent;
using testsupport::Fault;

// Every case runs on an order of its own: the events queued and the stored state, one or more
// passes, then the row, the platform status, the ERP sale's, the audit steps of the order, the
// messages and the acknowledgements.
TEST_F(ODWorkerTest, EventTable) {
  // One row of the table. Rows are filled by position, so the values after the messages are read
  // as passes, auto_accept, want_sale and want_info. A field inserted in the middle would shift
  // the rows.
  struct Case {
    std::string name;
    // Runs once before the first pass with the order id of the case; it prepares rows, documents
    // and faults and queues the events.
    std::function<void(const std::string& order)> script;
    std::string want_status;      // "" no row
    std::string want_statusifood;  // "NULL" none; ignored without a row
    // The complete list in order, so a step too many fails the case just like a missing one.
    std::vector<std::string> want_steps;
    std::vector<std::string> want_acks;  // event types acknowledged
    std::vector<std::string> want_messages;
    // Two passes are for cases where the first one fails and the event has to come back.
    int passes = 1;
    bool auto_accept = false;
    // Left empty, the sale is not checked. "NULL" means that a sale exists and must still have no
    // platform status.
    std::string want_sale;  // the ERP sale's platform status, when the script made a sale
    std::string want_info;  // in one of the order's audit texts
  };
  const std::vector<std::string> kFetched = {"event_received/RES", "fetch_order/RES", "order_parsed/INT"};
  // Takes the first list by value, so the shared step lists below stay unchanged when a case
  // extends them.
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto kStored = plus(kFetched, {"order_placeholder/INT", "order_saved/INT", "ack/REQ"});
  // The release comes after ack/REQ: an order is stored and acknowledged before the ERP import
  // starts, so a failing import cannot bring the event back.
  const auto kReleased = plus(kStored, {"auto_import/INT", "erp_import/REQ", "status_change/INT"});
  // A duplicate is dropped before the document is fetched. Its acknowledgement is not audited,
  // which is why cases with this list still expect CREATED among the acknowledgements but show no
  // ack step.
  const std::vector<std::string> kDuplicate = {"event_received/RES", "event_duplicate/INT"};
  // A report that was recorded and acknowledged without moving the status letter. A cancellation
  // that changed the row leaves the same two steps.
  const std::vector<std::string> kStatus = {"platform_status/RES", "ack/REQ"};
  auto& peer = *peer_;
  const std::vector<Case> cases = {
      // New orders.
      {"new", [&](auto o) { peer.AddOrder(o, Doc(o)); }, "P", "PLACED", kStored, {"CREATED"}, {"new_order"}},
      {"lower case type with blanks", [&](auto o) {
         // The document and the event are set up separately here, because AddOrder would queue a
         // plain CREATED event and the odd spelling is what is tested.
         peer.documents().Put(o, Doc(o));
         peer.PushEvent(o, " created ");
       }, "P", "PLACED", kStored, {"CREATED"}, {"new_order"}},
      {"released on arrival", [&](auto o) { peer.AddOrder(o, Doc(o)); }, "A", "PLACED", kReleased, {"CREATED"},
       {"new_order"}, 1, true},
      {"known P", [&](auto o) { row(o, "P"); peer.AddOrder(o, Doc(o)); }, "P", "NULL", kDuplicate, {"CREATED"}, {}},
      {"archived", [&](auto o) {
         // The row exists in the archive table alone. COD is made from the order number to stay
         // unique: "t5" gives 90000 + 5 = 90005.
         ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimentoam (COD, CODPEDIDO, PLATAFORMA, STATUS, IDCONTA) VALUES (" +
                               std::to_string(90000 + std::stoi(o.substr(1))) + ", '" + o + "', 'TD', 'F', 'loja1')"));
         // No live row may appear: finding the order in the archive is enough to treat the event
         // as a duplicate.
         peer.AddOrder(o, Doc(o));
       }, "", "", kDuplicate, {"CREATED"}, {}},
      {"sold without a live row", [&](auto o) { sale(o); peer.AddOrder(o, Doc(o)); }, "", "",
       plus(kFetched, {"event_duplicate/INT"}), {"CREATED"}, {}},
      {"placeholder retried", [&](auto o) {
         // Stands for an earlier attempt that stopped between the placeholder and the import. The
         // new event has a different id, yet it takes up the existing "X" row instead of inserting
         // one.
         ASSERT_TRUE(repo_->ODInsertPlaceholder(ctx_, "TD", kAccount, o, "ev-old"));
         peer.AddOrder(o, Doc(o));
       }, "P", "PLACED", plus(kFetched, {"placeholder_retry/INT", "order_saved/INT", "ack/REQ"}), {"CREATED"},
       {"new_order"}},
      {"fetch 404", [&](auto o) { peer.PushEvent(o, "CREATED"); }, "", "", {"event_received/RES", "fetch_order/ERR"},
       {}, {}},
      {"unparsable", [&](auto o) { peer.AddOrder(o, R"({"id": [1,)"); }, "", "",
       {"event_received/RES", "fetch_order/RES", "order_parsed/ERR"}, {}, {}},
      {"8 h old", [&](auto o) { peer.AddOrder(o, Doc(o, 8h)); }, "P", "PLACED", kStored, {"CREATED"}, {"new_order"}},
      {"8 h 1 s old", [&](auto o) { peer.AddOrder(o, Doc(o, 8h + 1s)); }, "", "",
       plus(kFetched, {"order_discarded_age/INT"}), {"CREATED"}, {}},
      {"8 h 1 s old, written at -03:00", [&](auto o) {
         // The offset matters: 00:59:58.5 at -03:00 is 03:59:58.5 UTC, so the 8 h limit is passed
         // at 11:59:58.5 UTC. The audit text must quote the time with the offset it was written
         // in, not converted.
         auto j = core::Json::parse(Doc(o));
         j["createdAt"] = "2025-01-01T00:59:58.5-03:00";
         peer.AddOrder(o, j.dump());
       }, "", "", plus(kFetched, {"order_discarded_age/INT"}), {"CREATED"}, {}, 1, false, "",
       "pedido antigo (criado em 2025-01-01 00:59:58.5 -0300 -0300), descartado sem importar"},
      {"no creation time", [&](auto o) { peer.AddOrder(o, Doc(o, std::nullopt)); }, "P", "PLACED", kStored,
       {"CREATED"}, {"new_order"}},
      {"dispatched on arrival", [&](auto o) { peer.AddOrder(o, Doc(o, 1min, "dispatched")); }, "F", "dispatched",
       plus(kFetched, {"order_concluded_on_arrival/INT"}), {"CREATED"}, {}, 1, true},
      {"cancelled on arrival", [&](auto o) { peer.AddOrder(o, Doc(o, 1min, "ORDER_CANCELLED")); }, "R",
       "ORDER_CANCELLED", plus(kFetched, {"order_cancelled_on_arrival/INT"}), {"CREATED"}, {}, 1, true},
      {"cancellation asked on arrival", [&](auto o) { peer.AddOrder(o, Doc(o, 1min, "CANCELLATION_REQUESTED")); },
       "P", "PLACED", kStored, {"CREATED"}, {"new_order"}},
      {"confirmed on arrival", [&](auto o) { peer.AddOrder(o, Doc(o, 1min, "CONFIRMED")); }, "P", "PLACED", kStored,
       {"CREATED"}, {"new_order"}},
      {"status lookup fails", [&](auto o) { store_->Fail("status"); peer.AddOrder(o, Doc(o)); }, "", "",
       {"event_received/RES"}, {}, {}},
      {"archive lookup fails", [&](auto o) { store_->Fail("archived"); peer.AddOrder(o, Doc(o)); }, "", "",
       {"event_received/RES"}, {}, {}},
      {"placeholder fails", [&](auto o) { store_->Fail("placeholder"); peer.AddOrder(o, Doc(o)); }, "", "",
       plus(kFetched, {"order_placeholder/ERR"}), {}, {}},
      {"import fails", [&](auto o) { store_->Fail("apply"); peer.AddOrder(o, Doc(o)); }, "X", "NULL",
       plus(kFetched, {"order_placeholder/INT", "order_saved/ERR"}), {}, {}},
      {"lost acknowledgement", [&](auto o) {
         // The first pass stores the order but its acknowledgement fails. In the second the same
         // event meets a row at "P" and is just acknowledged as a duplicate, so there is one save
         // and one message.
         peer.faults().Set("ack", Fault::Status(500, 1));
         peer.AddOrder(o, Doc(o));
       }, "P", "PLACED", plus(plus(kFetched, {"order_placeholder/INT", "order_saved/INT", "ack/ERR"}), kDuplicate),
       {"CREATED"}, {"new_order"}, 2},
      // A cancellation behind the order's failed arrival waits with it, and is applied after it.
      {"lost cancellation", [&](auto o) {
         // Only the first fetch fails. The cancellation queued behind it is held back in that
         // pass, as the steps show, and the second pass stores the order before cancelling it.
         // Handled at once, the cancellation would have found no row and been lost.
         peer.faults().Set("fetch", Fault::Status(500, 1));
         peer.AddOrder(o, Doc(o));
         peer.PushEvent(o, "CANCELLED");
       }, "R", "CANCELLED",
       plus({"event_received/RES", "fetch_order/ERR"}, plus(kStored, kStatus)), {"CREATED", "CANCELLED"},
       {"new_order"}, 2},
      // Events that change nothing.
      {"no event id", [&](auto o) {
         // The document is available, so the missing event id is the sole reason why nothing
         // happens. Such an event is neither handled nor acknowledged.
         peer.documents().Put(o, Doc(o));
         peer.events().Push(FakeEvent{"", o, "CREATED", ""});
       }, "", "", {}, {}, {}},
      {"no order id", [&](auto o) { peer.events().Push(FakeEvent{"ev-" + o, "", "CREATED", ""}); }, "", "", {},
       {"CREATED"}, {}},
      {"no type", [&](auto o) { peer.PushEvent(o, "  "); }, "", "", {}, {"UNKNOWN"}, {}},
      {"creating", [&](auto o) { peer.PushEvent(o, "creating"); }, "", "", {}, {"CREATING"}, {}},
      {"cancellation asked", [&](auto o) { row(o, "A"); peer.PushEvent(o, "CANCELLATION_REQUESTED"); }, "A", "NULL",
       {}, {"CANCELLATION_REQUESTED"}, {}},
      {"pickup area", [&](auto o) { row(o, "C"); peer.PushEvent(o, "PICKUP_AREA_ASSIGNED"); }, "C", "NULL", {},
       {"PICKUP_AREA_ASSIGNED"}, {}},
      {"unknown type", [&](auto o) { row(o, "C"); peer.PushEvent(o, "HANDSHAKE"); }, "C", "NULL", {}, {"HANDSHAKE"},
       {}},
      // Cancellations.
      {"cancelled", [&](auto o) { row(o, "A"); peer.PushEvent(o, "ORDER_CANCELLED"); }, "R", "CANCELLED", kStatus,
       {"CANCELLED"}, {}},
      {"cancelled again", [&](auto o) {
         row(o, "R");
         // Marking the order through the store first sets STATUSIFOOD to CANCELLED, so the event's
         // own write finds nothing to change and just the acknowledgement is audited.
         ASSERT_TRUE(repo_->ODMarkCancelled(ctx_, "TD", kAccount, o));
         peer.PushEvent(o, "CANCELLED");
       }, "R", "CANCELLED", {"ack/REQ"}, {"CANCELLED"}, {}},
      {"cancelled without row", [&](auto o) { peer.PushEvent(o, "CANCELLED"); }, "", "", {"ack/REQ"}, {"CANCELLED"},
       {}},
      {"cancellation write fails", [&](auto o) { row(o, "A"); store_->Fail("cancel"); peer.PushEvent(o, "CANCELLED"); },
       "A", "NULL", {}, {}, {}},
      // Status reports.
      {"confirmed on P", [&](auto o) { row(o, "P"); peer.PushEvent(o, "CONFIRMED"); }, "P", "CONFIRMED", kStatus,
       {"CONFIRMED"}, {}},
      {"confirmed on P, released", [&](auto o) { row(o, "P"); peer.PushEvent(o, "confirmed"); }, "A", "CONFIRMED",
       {"platform_status/RES", "auto_import/INT", "erp_import/REQ", "status_change/INT", "ack/REQ"}, {"CONFIRMED"}, {},
       1, true},
      {"dispatched on A", [&](auto o) { row(o, "A"); peer.PushEvent(o, "DISPATCHED"); }, "F", "DISPATCHED",
       {"platform_status/RES", "order_concluded_before_import/INT", "ack/REQ"}, {"DISPATCHED"}, {}},
      {"delivered on P", [&](auto o) { row(o, "P"); peer.PushEvent(o, "DELIVERED"); }, "F", "DELIVERED",
       {"platform_status/RES", "order_concluded_before_import/INT", "ack/REQ"}, {"DELIVERED"}, {}},
      {"dispatched on I", [&](auto o) { row(o, "I"); sale(o); peer.PushEvent(o, "DISPATCHED"); }, "T", "DISPATCHED",
       {"platform_status/RES", "status_change/INT", "movimento_sync/INT", "ack/REQ"}, {"DISPATCHED"}, {}, 1, false,
       "T"},
      {"ready on T", [&](auto o) { row(o, "T"); sale(o); peer.PushEvent(o, "READY"); }, "V", "READY",
       {"platform_status/RES", "status_change/INT", "movimento_sync/INT", "ack/REQ"}, {"READY"}, {}, 1, false, "I"},
      {"ready for pickup on C", [&](auto o) { row(o, "C"); sale(o); peer.PushEvent(o, "READY_FOR_PICKUP"); }, "V",
       "READY_FOR_PICKUP", {"platform_status/RES", "status_change/INT", "movimento_sync/INT", "ack/REQ"},
       {"READY_FOR_PICKUP"}, {}, 1, false, "I"},
      {"confirmed on T", [&](auto o) { row(o, "T"); sale(o); peer.PushEvent(o, "CONFIRMED"); }, "T", "CONFIRMED",
       kStatus, {"CONFIRMED"}, {}, 1, true, "NULL"},
      {"confirmed on V", [&](auto o) { row(o, "V"); peer.PushEvent(o, "CONFIRMED"); }, "V", "CONFIRMED", kStatus,
       {"CONFIRMED"}, {}},
      {"delivered on R", [&](auto o) { row(o, "R"); peer.PushEvent(o, "DELIVERED"); }, "R", "DELIVERED", kStatus,
       {"DELIVERED"}, {}},
      {"status without row", [&](auto o) { peer.PushEvent(o, "DELIVERED"); }, "", "", kStatus, {"DELIVERED"}, {}},
      {"status writes fail", [&](auto o) {
         // Both writes fail, the letter and the platform's text, so the row keeps "I" and NULL.
         // The event is acknowledged all the same, unlike a cancellation whose write fails.
         row(o, "I");
         store_->Fail("set");
         store_->Fail("statusifood");
         peer.PushEvent(o, "DISPATCHED");
       }, "I", "NULL", kStatus, {"DISPATCHED"}, {}},
  };

  int n = 0;
  std::map<std::string, std::string> ids;  // case name to its order
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh id, so rows left by earlier cases need no cleaning and can still be
    // queried after the loop.
    const std::string order = "t" + std::to_string(++n);
    ids[c.name] = order;
    // Cases such as "fetch 404" end with their event still queued. Without this reset the next
    // case's pass would handle it too, and unused faults or store failures would leak in the same
    // way.
    peer.events().Clear();
    peer.faults().ClearAll();
    store_->Clear();
    audit_->Clear();
    // Called for its effect: messages left from the previous case are read and dropped.
    messages();
    auto_accept_ = c.auto_accept;
    // The peer's record of acknowledgements grows over the whole table, so each case looks only at
    // what came after this point.
    const std::size_t acked_before = peer.AckBodies().size();
    c.script(order);
    for (int p = 0; p < c.passes; ++p) Pass();

    EXPECT_EQ(status(order), c.want_status);
    // Without a row there is no column to read; an expected "" status therefore skips the check.
    if (!c.want_status.empty()) {
      EXPECT_EQ(column("STATUSIFOOD", order), c.want_statusifood);
    }
    if (!c.want_sale.empty()) {
      EXPECT_EQ(saleStatus(order), c.want_sale);
    }
    EXPECT_EQ(steps(order), c.want_steps) << ::testing::PrintToString(steps(order));
    std::vector<std::string> got_acks;
    // An entry reads type, blank, order id, so "CREATED t1" becomes "CREATED". The type survives
    // even when the order id is empty, as in the "no order id" case.
    for (const auto& a : acks(acked_before)) got_acks.push_back(a.substr(0, a.find(' ')));
    EXPECT_EQ(got_acks, c.want_acks);
    std::vector<std::string> got;
    for (const auto& m : messages()) {
      // Keeps the messages that end in this order's id and cuts them to their first word:
      // "new_order t1" becomes "new_order".
      if (m.ends_with(" " + order)) got.push_back(m.substr(0, m.find(' ')));
    }
    EXPECT_EQ(got, c.want_messages);
    if (!c.want_info.empty()) {
      // The audit texts of the order are joined, so the wanted text may stand in any one of its
      // steps.
      std::string infos;
      for (const auto& e : audit_->Entries()) {
        if (e.CodPedido == order) infos += e.Info + "\n";
      }
      EXPECT_NE(infos.find(c.want_info), std::string::npos) << infos;
    }
  }
  // A document that does not parse is kept for replay, and so is the decrypted one of a dropped order.
  for (const char* name : {"unparsable", "8 h 1 s old"}) {
    // Neither order has a live row, so a count of 1 shows that the document is archived before the
    // parse and the age check can drop it. Looking the name up with at() throws if a case is
    // renamed without changing this list.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ifoodpedidosjson WHERE CODPEDIDO = '" + ids.at(name) + "'"), 1) << name;
  }
}

}  // namespace
}  // namespace quintaro::opendelivery
