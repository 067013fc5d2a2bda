/*
 * Drives the retry gate with a fake clock, so hours of back-off pass without real waiting. A
 * failure starts or lengthens a key's delay, skip tells whether it still runs, done forgets the
 * key and prune drops keys left idle. The tests measure these effects through the fixture's single
 * gate.
 */
#include "app/retry_gate.hpp"

#include <gtest/gtest.h>

namespace quintaro::app {
namespace {

using namespace std::chrono_literals;

class GateTest : public ::testing::Test {
 protected:
  // The delay the gate imposes now: the time until skip answers no.
  std::chrono::seconds wait(std::string_view key) {
    std::chrono::seconds waited{0};
    while (gate.skip(key)) {
      clock.Advance(1s);
      ++waited;
    }
    return waited;
  }
  core::FakeClock clock;
  actionBackoff gate{clock, kGateBase, kGateMax, kGateIdle};
};

TEST_F(GateTest, DoublingDelaysCappedAtFiveMinutes) {
  EXPECT_FALSE(gate.skip("o|confirm"));
  // Asking about an unknown key answers no and stores nothing.
  EXPECT_EQ(gate.size(), 0u);
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 7; ++i) {
    gate.fail("o|confirm");
    waits.push_back(wait("o|confirm"));
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{10s, 20s, 40s, 80s, 160s, 300s, 300s}));
  // Other keys are untouched.
  EXPECT_FALSE(gate.skip("o|dispatch"));

  gate.done("o|confirm");
  gate.fail("o|confirm");
  EXPECT_EQ(wait("o|confirm"), 10s);
}

TEST_F(GateTest, ExhaustedCountsFromTheFirstFailure) {
  EXPECT_FALSE(gate.exhausted("k", 6h));
  gate.fail("k");
  const auto start = clock.SteadyNow();
  // Failures every 5 minutes up to 5h55m stay below the limit and the one at exactly 6h reaches
  // it, so later failures don't restart the count.
  while (clock.SteadyNow() - start < 6h - 5min) {
    clock.Advance(5min);
    gate.fail("k");
    EXPECT_FALSE(gate.exhausted("k", 6h));
  }
  clock.Advance(5min);
  gate.fail("k");
  EXPECT_TRUE(gate.exhausted("k", 6h));
  gate.done("k");
  EXPECT_FALSE(gate.exhausted("k", 6h));
  gate.fail("k");
  EXPECT_FALSE(gate.exhausted("k", 6h));
}

TEST_F(GateTest, PruneDropsOnlyIdleEntries) {
  gate.fail("old");
  gate.fail("touched");
  clock.Advance(59min);
  // A skip alone counts as a touch and keeps the entry through the next prune.
  gate.skip("touched");
  gate.fail("fresh");
  clock.Advance(2min);  // "old" untouched for 61 min, "touched" for 2
  gate.prune();
  EXPECT_EQ(gate.size(), 2u);
  EXPECT_FALSE(gate.exhausted("old", 0s));
  EXPECT_TRUE(gate.exhausted("touched", 0s));
  clock.Advance(57min);  // "touched" now 59 min untouched
  gate.prune();
  EXPECT_TRUE(gate.exhausted("touched", 0s));
  // Now 61 minutes since the skip: the exhausted calls in between did not count as touches.
  clock.Advance(2min);
  gate.prune();
  EXPECT_EQ(gate.size(), 0u);
}

}  // namespace
}  // namespace quintaro::app
