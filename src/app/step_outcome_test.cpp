/*
 * Pins the wording rules of the classifiers with tables of accepted and refused texts, then the
 * rounding of durations. Each error case states the answer of all three classifiers, so a text
 * that starts to match a second one shows up too.
 */
#include "app/step_outcome.hpp"

#include <gtest/gtest.h>

#include "ports/errors.hpp"

namespace quintaro::app {
namespace {

using namespace std::chrono_literals;

TEST(StepOutcome, PlatformWords) {
  for (const char* w : {"CFM", "ccd", " dispatched ", "Ready_For_Pickup", "PICKUP_COMPLETED", "preparing", "CLOSED"}) {
    EXPECT_TRUE(isPlatformAlreadyAdvanced(w)) << w;
  }
  // Near misses: "DISPATCH" is only the start of a listed word and "READY FOR PICKUP" lacks the
  // underscores, so a prefix or looser match would fail here.
  for (const char* w : {"", "PLACED", "CAN", "CANCELLED", "DISPATCH", "READY FOR PICKUP", "I"}) {
    EXPECT_FALSE(isPlatformAlreadyAdvanced(w)) << w;
  }
}

TEST(StepOutcome, ErrorClassification) {
  struct Case {
    core::Error err;
    bool advanced, gone, not_found;
  };
  // The last two cases hold the digits 404 inside a longer number and inside a path; they count
  // only right after "status ".
  const std::vector<Case> cases = {
      {ports::AlreadyAdvanced(core::Error("confirm: status 400 x")), true, false, false},
      {core::Wrap("ctx", ports::ErrOrderAlreadyAdvanced), true, false, false},
      {core::Error("confirm: Status 409 conflict"), true, false, false},
      {core::Error("order is in an INVALID STATE"), true, false, false},
      {core::Error("confirm: status 409 order was cancelled"), false, false, false},
      {core::Error("dispatch: status 422 invalid status: CANCELLED"), false, false, false},
      // The identity test comes first, whatever the text says.
      {ports::AlreadyAdvanced(core::Error("cancel refused")), true, false, false},
      {core::Error("dispatch: status 410 gone"), false, true, false},
      {core::Error("conclude: STATUS 404 not found"), false, false, true},
      {core::Error("conclude 140452: context deadline exceeded"), false, false, false},
      {core::Error("POST /orders/404/conclude: status 500"), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAlreadyAdvancedError(c.err), c.advanced) << c.err.message();
    EXPECT_EQ(isOrderGoneError(c.err), c.gone) << c.err.message();
    EXPECT_EQ(isOrderNotFoundError(c.err), c.not_found) << c.err.message();
  }
}

TEST(StepOutcome, DurationText) {
  EXPECT_EQ(roundedDurationText(45s), "45s");
  EXPECT_EQ(roundedDurationText(10min + 400ms), "10m0s");
  // The half-second boundary: 400ms is dropped, 500ms carries the result up to 601s.
  EXPECT_EQ(roundedDurationText(10min + 500ms), "10m1s");
  EXPECT_EQ(roundedDurationText(1h + 5s), "1h0m5s");
  EXPECT_EQ(roundedDurationText(6h), "6h0m0s");
}

}  // namespace
}  // namespace quintaro::app
