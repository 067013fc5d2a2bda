/*
 * Drives a Client against a fake peer and checks which events a poll of the order list produces.
 * The usual path is to set the peer's orders, poll, acknowledge what came back and poll again,
 * since acknowledgements decide what the next poll reports. Events are compared as flat text and
 * in order, so both the id format and the sorting by order id are part of what is held fixed. Each
 * test builds its own fixture and starts at generation 0 with nothing recorded.
 */
#include <gtest/gtest.h>

#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/client_test_util.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

using testsupport::Answer;
using testsupport::FakeODPeer;
using testsupport::Fault;
using testutil::CredsFor;

core::Context Ctx() { return core::Context::Background(); }

// Joins id, order and type with "|", because the ids themselves contain colons.
std::vector<std::string> Lines(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.EventID + "|" + e.OrderID + "|" + e.EventType);
  return out;
}

std::vector<std::pair<std::string, std::string>> Orders(int n, std::string status = "CREATED") {
  std::vector<std::pair<std::string, std::string>> out;
  // Three-digit padding keeps text order equal to numeric order and the ids distinct for the 500
  // orders used below.
  for (int i = 0; i < n; ++i) out.emplace_back(fmt::format("o{:03}", i), status);
  return out;
}

// Member order matters: the peer is built from row, and the client needs both row and the
// credentials derived from the peer.
struct ListFixture {
  Spec row = SpecAmoDelivery();
  FakeODPeer peer{row};
  Client client{row, CredsFor(peer)};
};

TEST(ODListDiscovery, NewOrdersAndCompanions) {
  ListFixture f;
  // Covers a lower-case status, two statuses that need a companion, an empty status, and an id
  // with a colon that shares its start with order "a".
  f.peer.SetListOrders({{"a", "created"}, {"b", "CONFIRMED"}, {"c", "CANCELLED"}, {"d", ""}, {"a:b", "CREATED"}});
  testsupport::LogCapture cap;
  auto r = f.client.PollAllEvents(Ctx());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Five orders give seven events: one CREATED for each, plus companions for "b" and "c". The
  // order "a:b" sorts between "a" and "b".
  EXPECT_EQ(Lines(*r), (std::vector<std::string>{"0:a:CREATED|a|CREATED", "0:a:b:CREATED|a:b|CREATED",
                                                 "0:b:CONFIRMED|b|CREATED", "0:b:|b|CONFIRMED",
                                                 "0:c:CANCELLED|c|CREATED", "0:c:|c|CANCELLED", "0:d:|d|CREATED"}));
  // Takes the last request, since the poll may have had to fetch a token before listing.
  const auto req = f.peer.http().Requests().back();
  EXPECT_EQ(req.Path(), "/v1/open-delivery/orders");
  EXPECT_TRUE(req.Query().find("&limit=50&page=1&start_date=") != std::string::npos) << req.Query();
  EXPECT_EQ(req.Header("x-merchant-id").value_or(""), "m1");
  auto ok = cap.log.FindJson("msg", "descoberta por listagem OK");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["level"], "INFO");
  EXPECT_EQ((*ok)["orders_in_window"], 5);
  EXPECT_EQ((*ok)["count"], 7);
  EXPECT_EQ((*ok)["component"], "opendelivery");
  EXPECT_EQ((*ok)["platform"], "AD");

  // Acknowledging records the status; companions and status-less ids commit nothing.
  for (const auto& e : *r) ASSERT_TRUE(f.client.Acknowledge(Ctx(), e.EventID, e.OrderID, e.EventType).has_value());
  const auto sent = f.peer.http().RequestCount();
  auto again = f.client.PollAllEvents(Ctx());
  ASSERT_TRUE(again.has_value());
  // The id "0:d:" holds no status, so its acknowledgement could not be recorded and "d" is still
  // new. The other four are now known and unchanged.
  EXPECT_EQ(Lines(*again), (std::vector<std::string>{"0:d:|d|CREATED"}));
  EXPECT_EQ(f.peer.http().RequestCount(), sent + 1);  // acknowledgements sent nothing

  // A changed status is one event; an order gone from a complete listing is forgotten.
  f.peer.SetListOrders({{"a", "DISPATCHED"}, {"c", "CANCELLED"}});
  auto changed = f.client.PollAllEvents(Ctx());
  ASSERT_TRUE(changed.has_value());
  // Only "a" differs from its recorded status. The missing orders produce no event of their own;
  // they are just dropped from the state.
  EXPECT_EQ(Lines(*changed), (std::vector<std::string>{"0:a:DISPATCHED|a|DISPATCHED"}));
  f.peer.SetListOrders({{"a", "DISPATCHED"}, {"c", "CANCELLED"}, {"b", "CONFIRMED"}});
  auto back = f.client.PollAllEvents(Ctx());
  ASSERT_TRUE(back.has_value());
  // "a" is reported again because its DISPATCHED event was not acknowledged, and "b" counts as new
  // with its companion because the previous complete listing lacked it.
  EXPECT_EQ(Lines(*back), (std::vector<std::string>{"0:a:DISPATCHED|a|DISPATCHED", "0:b:CONFIRMED|b|CREATED",
                                                    "0:b:|b|CONFIRMED"}));
}

TEST(ODListDiscovery, StaleGenerationAndMalformedAcks) {
  ListFixture f;
  f.peer.SetListOrders({{"a", "CREATED"}});
  auto r = f.client.PollAllEvents(Ctx());
  ASSERT_TRUE(r.has_value());
  f.client.SetCreds(CredsFor(f.peer));  // generation 1
  // An acknowledgement from generation 0 is accepted without an error but must not be recorded in
  // generation 1.
  ASSERT_TRUE(f.client.Acknowledge(Ctx(), "0:a:CREATED", "a", "CREATED").has_value());
  // In turn: a generation that is not a number, no status part, another order's id, a negative
  // generation and an empty status. Each call succeeds and leaves the state alone.
  for (const char* bad : {"x:a:CREATED", "1:a", "1:b:CREATED", "-1:a:CREATED", "1:a:"}) {
    ASSERT_TRUE(f.client.Acknowledge(Ctx(), bad, "a", "CREATED").has_value());
  }
  auto again = f.client.PollAllEvents(Ctx());
  ASSERT_TRUE(again.has_value());
  // "a" is still new, which proves that none of the six acknowledgements was recorded.
  EXPECT_EQ(Lines(*again), (std::vector<std::string>{"1:a:CREATED|a|CREATED"}));

  // The same shape of id splits differently depending on the order id passed in: with "a" the
  // status is "b:C", while below "a:b" takes the first colon for itself.
  EXPECT_EQ(parseListAck("1:a:b:C", "a")->Status, "b:C");
  auto ok = parseListAck("1:a:b:C:D", "a:b");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Status, "C:D");
}

TEST(ODListDiscovery, Paging) {
  struct Case {
    std::string name;
    // The second number is the page count the peer announces, which need not agree with the number
    // of orders.
    int orders, pages;
    std::size_t requests;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"50 on page 1 with pages 1", 50, 1, 2, false},
      {"49 with pages 3", 49, 3, 2, false},
      {"49 with pages 1", 49, 1, 1, false},
      {"ten full pages", 500, 10, 10, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ListFixture f;
    f.peer.SetListOrders(Orders(tc.orders), tc.pages);
    // Fetching the token before the count is taken keeps that request out of the number compared
    // below.
    ASSERT_TRUE(f.client.ensureToken(Ctx()).has_value());
    const auto before = f.peer.http().RequestCount();
    testsupport::LogCapture cap;
    auto r = f.client.PollAllEvents(Ctx());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // 50 orders fill page 1, so an empty page 2 must confirm the end. 49 orders need a second
    // request only when more pages are announced. 500 orders stop at the tenth page without that
    // confirmation.
    EXPECT_EQ(f.peer.http().RequestCount() - before, tc.requests);
    auto warn = cap.log.FindJson("code", "OD_LIST_TRUNCATED");
    ASSERT_EQ(warn.has_value(), tc.truncated);
    if (warn) {
      EXPECT_EQ((*warn)["msg"],
                "descoberta por listagem truncada no teto de páginas — pedidos além do teto ficam invisíveis neste ciclo");
      EXPECT_EQ((*warn)["max_pages"], 10);
      EXPECT_EQ((*warn)["orders_seen"], tc.orders);
    }
    // CREATED brings no companion, so events and orders are equal in number.
    EXPECT_EQ(r->size(), static_cast<std::size_t>(tc.orders));
    for (const auto& e : *r) ASSERT_TRUE(f.client.Acknowledge(Ctx(), e.EventID, e.OrderID, e.EventType).has_value());
    // A truncated listing forgets nothing; a complete one forgets what left the window.
    f.peer.SetListOrders({}, 0);
    // One empty page is a complete listing, so this poll clears the recorded statuses, including
    // those of the truncated case.
    ASSERT_TRUE(f.client.PollAllEvents(Ctx()).has_value());
    f.peer.SetListOrders(Orders(1), 1);
    auto next = f.client.PollAllEvents(Ctx());
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->size(), 1u);  // forgotten by the empty listing, so announced again
  }
}

TEST(ODListDiscovery, PageFailuresFailTheDiscovery) {
  struct Case {
    std::string name;
    Fault fault;
    std::string error;
    // Of the failures listed, only the 401 is expected to cost the client its token.
    bool token_kept = true;
  };
  // The decode rows compare just the prefix, leaving the wording of the cause free. The 500 row
  // fixes the cut: a body of 700 characters is quoted up to 512 and ends in an ellipsis.
  const std::vector<Case> cases = {
      {"numeric id", Fault::Status(200, -1, R"({"docs":[{"id":5}]})"), "list discovery decode: "},
      {"not json", Fault::Status(200, -1, "<html>"), "list discovery decode: "},
      {"401", Fault::Status(401, -1, "{}"), "list discovery: 401", false},
      {"500", Fault::Status(500, -1, std::string(700, 'y')), "list discovery: status 500 " + std::string(512, 'y') + "…"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ListFixture f;
    f.peer.SetListOrders({{"a", "CREATED"}});
    auto first = f.client.PollAllEvents(Ctx());
    ASSERT_TRUE(first.has_value());
    // With "a" recorded before the fault, a later poll stays silent only if the failed one left
    // the state intact.
    ASSERT_TRUE(f.client.Acknowledge(Ctx(), (*first)[0].EventID, "a", "CREATED").has_value());
    f.peer.faults().Set("list", tc.fault);
    auto r = f.client.PollAllEvents(Ctx());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(tc.error)) << r.error().message();
    EXPECT_EQ(f.client.authHeader().has_value(), tc.token_kept);
    f.peer.faults().ClearAll();
    // After the 401 row this poll also has to obtain a new token before it can list.
    auto after = f.client.PollAllEvents(Ctx());
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->empty());  // the state was left as it was
  }
  // Blank and 204 pages are empty pages.
  ListFixture f;
  // A body of spaces would not decode as JSON, so success here shows that blankness is tested
  // before decoding.
  f.peer.faults().Set("list", Fault::Status(200, 1, "  "));
  auto blank = f.client.PollAllEvents(Ctx());
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->empty());
}

}  // namespace
}  // namespace quintaro::opendelivery
