/*
 * Checks the two rules applied to polled events: the order in which they are handled, and what
 * becomes of a cancellation. The first test renders each plan as a short string, so a whole
 * ordering is compared at once; the second feeds canned answers to the store callbacks and counts
 * how often the second one runs.
 */
#include "platform/ifood/event_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quintaro::ifood {
namespace {

// "<index><c if cancelled in the poll>" for each planned event, e.g. "1c 0c 2".
std::string Plan(const std::vector<Event>& events) {
  std::string out;
  for (const auto& p : PlanIFoodPoll(events)) {
    if (!out.empty()) out += ' ';
    out += std::to_string(p.index) + (p.cancelled_in_poll ? "c" : "");
  }
  return out;
}

Event Ev(std::string order, std::string code, std::string created) {
  return Event{"ev", std::move(order), std::move(code), std::move(created)};
}

TEST(PollPlan, OneOrdersEventsByCreationTimeOthersKeepTheirPlaces) {
  // With its -03:00 offset t2 is 12:00:02Z, the latest of the three, although its text sorts
  // first. A comparison of strings instead of instants would therefore fail the offsets case.
  const std::string t0 = "2025-01-01T12:00:00Z", t1 = "2025-01-01T12:00:01.5Z", t2 = "2025-01-01T09:00:02-03:00";
  struct Case {
    const char* name;
    std::vector<Event> events;
    const char* plan;
  } cases[] = {
      {"empty poll", {}, ""},
      {"already in order", {Ev("x", "PLACED", t0), Ev("x", "CONFIRMED", t1)}, "0 1"},
      {"arrival after its status", {Ev("x", "DISPATCHED", t1), Ev("x", "PLACED", t0)}, "1 0"},
      {"offsets compared as instants", {Ev("x", "CONCLUDED", t2), Ev("x", "CONFIRMED", t1), Ev("x", "PLACED", t0)},
       "2 1 0"},
      {"cancellation before its order", {Ev("x", "CANCELLED", t1), Ev("x", "PLACED", t0)}, "1c 0c"},
      {"cancellation code in any case", {Ev("x", " cancelled ", t0)}, "0c"},
      {"equal times keep the order received", {Ev("x", "CANCELLED", t0), Ev("x", "PLACED", t0)}, "0c 1c"},
      {"unreadable time first", {Ev("x", "PLACED", t0), Ev("x", "CONFIRMED", "ontem"), Ev("x", "READY", "")}, "1 2 0"},
      {"other orders keep their slots",
       {Ev("x", "CONFIRMED", t1), Ev("y", "PLACED", t0), Ev("x", "PLACED", t0), Ev("z", "CANCELLED", t0),
        Ev("y", "CANCELLED", t1)},
       "2 1c 0 3c 4c"},
      {"events without an order stay put", {Ev("", "KEEPALIVE", t1), Ev("x", "CONFIRMED", t1), Ev("", "X", t0),
                                            Ev("x", "PLACED", t0)},
       "0 3 2 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Plan(c.events), c.plan) << c.name;
}

TEST(SettleCancellation, MarksAStoredOrderOrRemembersTheCancellation) {
  // `remember_calls` pins the order of the callbacks: a successful or failing `mark` must end the
  // matter with 0 calls, and only a `mark` that answers false leads to 1.
  struct Case {
    const char* name;
    core::Result<bool> mark, remember;
    bool want_ok, marked, remembered;
    int remember_calls;
  } cases[] = {
      {"stored order", true, false, true, true, false, 0},
      {"no row: remembered", false, true, true, false, true, 1},
      {"no row, order archived or already remembered", false, false, true, false, false, 1},
      {"mark fails", core::Fail("db down"), true, false, false, false, 0},
      {"remember fails", false, core::Fail("db down"), false, false, false, 1},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto r = SettleCancellation(CancellationStore{.mark = [&] { return c.mark; },
                                                  .remember = [&] {
                                                    ++calls;
                                                    return c.remember;
                                                  }});
    EXPECT_EQ(r.has_value(), c.want_ok) << c.name;
    EXPECT_EQ(calls, c.remember_calls) << c.name;
    // A failed result holds no value to look into; its error and call count have already been
    // checked.
    if (!r) continue;
    EXPECT_EQ(r->marked, c.marked) << c.name;
    EXPECT_EQ(r->remembered, c.remembered) << c.name;
  }
}

}  // namespace
}  // namespace quintaro::ifood
