// The listing over the fake peer: how far one call reads and where the next one starts, honest and
// lying paging alike.
#include "platform/deliverydireto/listing.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "platform/deliverydireto/client_test_util.hpp"

namespace quintaro::deliverydireto {
namespace {

using testsupport::Fault;

// Ids run from 1 to n; the doubled braces are fmt's escape for literal ones.
std::vector<std::string> Docs(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(fmt::format(R"({{"id":{},"status":"WAITING"}})", i));
  return out;
}

// The paging is written as given, whether or not it agrees with `n`, which is how the cases build
// a lying envelope. Ids start at 9000, apart from those of Docs.
std::string Envelope(int n, int current, int total) {
  std::string docs;
  for (int i = 0; i < n; ++i) docs += fmt::format(R"({}{{"id":{}}})", i ? "," : "", 9000 + i);
  return fmt::format(R"({{"data":{{"orders":[{}],"pagination":{{"currentOffset":{},"limit":100,"totalItems":{}}}}}}})",
                     docs, current, total);
}

// The offsets the peer was asked for, in order.
std::vector<int> Asked(testutil::Rig& rig) {
  std::vector<int> out;
  for (const auto& r : rig.peer.http().Requests("GET", kOrdersPath)) {
    auto q = core::ParseQuery(r.Query());
    if (!q || !q->contains("offset")) {
      // A request without a readable offset counts as one for the start of the listing.
      out.push_back(0);
    } else {
      out.push_back(std::stoi(q->find("offset")->second));
    }
  }
  return out;
}

TEST(DDListing, Paging) {
  struct Case {
    std::string name;
    int orders;  // listed by the peer
    bool envelope;
    int start;
    std::vector<std::string> scripted;  // answers given before the peer's own
    std::vector<int> want_asked;
    std::size_t want_count;
    int want_next;
    bool want_err = false;
  };
  // The lying rows follow from next = currentOffset + count. Going back: 0 + 100 = 100 is not past
  // the 100 asked for, so the listing ends with that page kept. Negative: -80 + 50 = -30 is not
  // past 0. Huge total: the third page gives 300, far below 100000, so the cap stops the call and
  // 300 is handed on.
  const std::vector<Case> cases = {
      {"250 in one call", 250, true, 0, {}, {0, 100, 200}, 250, 0},
      {"450: three pages, then the fourth's offset", 450, true, 0, {}, {0, 100, 200}, 300, 300},
      {"450 from 300", 450, true, 300, {}, {300, 400}, 150, 0},
      {"exactly 100", 100, true, 0, {}, {0}, 100, 0},
      {"none", 0, true, 0, {}, {0}, 0, 0},
      {"an array is one page", 250, false, 0, {}, {0}, 100, 0},
      {"empty page ends whatever the total", 0, true, 0, {Envelope(0, 0, 100000)}, {0}, 0, 0},
      {"currentOffset going back ends", 0, true, 100, {Envelope(100, 0, 500)}, {100}, 100, 0},
      {"negative currentOffset ends", 0, true, 0, {Envelope(50, -80, 500)}, {0}, 50, 0},
      {"a huge total pages three times then moves on", 0, true, 0,
       {Envelope(100, 0, 100000), Envelope(100, 100, 100000), Envelope(100, 200, 100000)}, {0, 100, 200}, 300, 300},
      {"429 on page 2 keeps page 1, next from 0", 250, true, 0, {"", "429"}, {0, 100}, 100, 0, true},
      {"unreadable page", 0, true, 0, {"{}"}, {0}, 0, 0, true},
  };
  for (const auto& c : cases) {
    // A fresh rig for each row keeps recorded requests and queued faults from leaking into the
    // next one.
    testutil::Rig rig;
    rig.peer.SetOrders(Docs(c.orders));
    rig.peer.SetEnvelope(c.envelope);
    for (const auto& s : c.scripted) {
      if (s.empty()) {
        // A zero delay lets the peer's own answer through but uses up one turn, so the entry after
        // it applies to the second request.
        rig.peer.faults().Add("orders", Fault::Delay(std::chrono::milliseconds(0), 1));
      } else if (s == "429") {
        // The row expects offset 100 to be asked once, so a client that retried the 429 by itself
        // would fail the comparison of offsets.
        rig.peer.faults().Add("orders", Fault::Status(429, 1, R"({"error":"rate"})"));
      } else {
        rig.peer.faults().Add("orders", Fault::Status(200, 1, s));
      }
    }
    // Both the offsets asked and the result are checked, since a repeated or skipped page could
    // still give the right count.
    Listing l = fetchAllOrders(rig.ctx, *rig.client, c.start);
    EXPECT_EQ(Asked(rig), c.want_asked) << c.name;
    EXPECT_EQ(l.Orders.size(), c.want_count) << c.name;
    EXPECT_EQ(l.NextOffset, c.want_next) << c.name;
    EXPECT_EQ(l.Err.has_value(), c.want_err) << c.name << (l.Err ? ": " + l.Err->message() : "");
  }
}

}  // namespace
}  // namespace quintaro::deliverydireto
