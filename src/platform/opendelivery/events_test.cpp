/*
 * Checks the decoding of poll answers and the mapping of event words through the public functions.
 * The decoding cases run from one table: each result is flattened to "id|order|type" texts and
 * compared in order, or its error message is matched by prefix. A separate check measures how a
 * long body is cut inside the error message.
 */
#include "platform/opendelivery/events.hpp"

#include <gtest/gtest.h>

namespace quintaro::opendelivery {
namespace {

TEST(ODDecodePollEvents, Forms) {
  struct Case {
    std::string name, body;
    std::vector<std::string> want;  // "eventId|orderId|eventType"; {"!<prefix>"} for an error
  };
  // Valid JSON with no readable events, so decoding reaches the final failure. It has 20 + 600 + 2
  // = 622 bytes, long enough to be cut, and the cut at 512 falls inside the run of "x".
  const std::string long_body = R"({"events":[],"pad":")" + std::string(600, 'x') + "\"}";
  const std::vector<Case> cases = {
      {"blank", " \n", {}},
      {"array", R"([{"eventId":"e1","orderId":"o1","eventType":"CREATED"}])", {"e1|o1|CREATED"}},
      {"snake keys", R"([{"event_id":" e1 ","order_id":"o1","event_type":"CREATED"}])", {"e1|o1|CREATED"}},
      {"id only when both event ids blank", R"([{"eventId":" ","event_id":null,"id":"i","orderId":"o"}])", {"i|o|"}},
      {"events", R"({"events":[{"id":"e","orderId":"o","eventType":"X"}]})", {"e|o|X"}},
      {"empty events then data", R"({"events":[],"data":[{"id":"e","orderId":"o"}]})", {"e|o|"}},
      {"one event", R"({"orderId":"o1","eventType":"CREATED"})", {"|o1|CREATED"}},
      {"numeric key in array", R"([{"eventId":1,"orderId":"o"}])", {"!opendelivery events: array: "}},
      {"bad array", "[{", {"!opendelivery events: array: "}},
      {"nothing readable", R"({"events":[]})", {"!opendelivery events: formato desconhecido: {\"events\":[]}"}},
      {"numeric order id", R"({"orderId":5})", {"!opendelivery events: formato desconhecido: "}},
      {"not json", "oops", {"!opendelivery events: formato desconhecido: oops"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = DecodePollEvents(tc.body);
    // The emptiness test comes first because the blank body expects no events, and want[0] would
    // not exist there.
    if (!tc.want.empty() && tc.want[0].starts_with("!")) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().starts_with(tc.want[0].substr(1))) << r.error().message();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::vector<std::string> got;
    for (const auto& e : *r) got.push_back(e.EventID + "|" + e.OrderID + "|" + e.EventType);
    EXPECT_EQ(got, tc.want);
  }
  auto cut = DecodePollEvents(long_body);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().message().ends_with(std::string(10, 'x') + "…"));
  // The message is the fixed prefix, 512 bytes of body and the ellipsis, which takes 3 bytes in
  // UTF-8.
  EXPECT_EQ(cut.error().message().size(), std::string("opendelivery events: formato desconhecido: ").size() + 512 + 3);
}

// Covers one word for each letter, plus two words outside the table that must give '\0'; a
// cancellation has no letter of its own.
TEST(ODEventToStatus, Words) {
  EXPECT_EQ(eventToStatus(" confirmed "), 'C');
  EXPECT_EQ(eventToStatus("DISPATCHED"), 'T');
  EXPECT_EQ(eventToStatus("READY_FOR_PICKUP"), 'V');
  EXPECT_EQ(eventToStatus("PICKUP_COMPLETED"), 'F');
  EXPECT_EQ(eventToStatus("CREATED"), '\0');
  EXPECT_EQ(eventToStatus("CANCELLED"), '\0');
}

}  // namespace
}  // namespace quintaro::opendelivery
