// A refused action found again through the errors built around it.
#include "platform/kit/action_error.hpp"

#include <gtest/gtest.h>

#include "ports/errors.hpp"

namespace quintaro::kit {
namespace {

// Each case wraps the same refusal differently, and the action, status and body must come back
// unchanged from all of them.
TEST(ActionError, FoundThroughWrapsAndTheAlreadyAdvancedJoin) {
  // The body holds ": status 1" itself, which shows that the text is split at the first separator:
  // the status is 409, not 1.
  const ActionError refused{.Action = "accept", .Status = 409, .Body = R"({"m":"x: status 1"})"};
  const core::Error err = refused.Err();
  EXPECT_EQ(err.message(), R"(accept: status 409 {"m":"x: status 1"})");
  struct Case {
    const char* name;
    core::Error err;
  };
  const Case cases[] = {
      {"itself", err},
      {"wrapped", core::Wrap("confirm", err)},
      {"already advanced", ports::AlreadyAdvanced(err)},
      {"already advanced, wrapped", core::Wrap("confirm", ports::AlreadyAdvanced(err))},
  };
  for (const auto& c : cases) {
    const auto found = AsActionError(c.err);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->Action, "accept") << c.name;
    EXPECT_EQ(found->Status, 409) << c.name;
    EXPECT_EQ(found->Body, refused.Body) << c.name;
  }
  // The text alone looks like a refusal, but without the marker that Err joins to it nothing is
  // found.
  EXPECT_FALSE(AsActionError(core::Error("accept: status 409 x")));
  EXPECT_FALSE(AsActionError(ports::AlreadyAdvanced(core::Error("accept: status 409 x"))));
}

}  // namespace
}  // namespace quintaro::kit
