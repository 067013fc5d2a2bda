/*
 * Checks that errors are matched by identity through wraps and joins, and that a context reports
 * whether a cancel or a deadline ended it.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include "core/context.hpp"

namespace quintaro::core {
namespace {

const Error kSentinel{"pedido já avançado na plataforma"};

TEST(Error, WrapKeepsIdentityThroughLevels) {
  Error e = Wrap("dispatch", Wrap("ifood", Wrap("http", kSentinel)));
  EXPECT_EQ(e.message(), "dispatch: ifood: http: pedido já avançado na plataforma");
  EXPECT_TRUE(Is(e, kSentinel));
  EXPECT_FALSE(Is(e, ErrCanceled));
  // A newly built error has its own node, so equal text does not match.
  EXPECT_FALSE(Is(Error("pedido já avançado na plataforma"), kSentinel)) << "same text is not the same error";
}

TEST(Error, JoinMatchesBothCauses) {
  Error e = Wrap("shutdown", Join(ErrCanceled, kSentinel));
  EXPECT_TRUE(Is(e, ErrCanceled));
  EXPECT_TRUE(Is(e, kSentinel));
  EXPECT_FALSE(Is(e, ErrDeadlineExceeded));
}

TEST(Context, CancelAndDeadlineToldApart) {
  auto [c1, cancel] = WithCancel(Context::Background());
  // The hour-long deadline cannot pass during the test, so only the parent's cancel can end the
  // child.
  auto [child, cancel_child] = WithTimeout(c1, std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  cancel();
  ASSERT_TRUE(child.Err());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled));

  auto [d, cancel_d] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  // SleepFor returns false because the 20 ms deadline cuts the 5 s sleep short.
  EXPECT_FALSE(d.SleepFor(std::chrono::seconds(5)));
  ASSERT_TRUE(d.Err());
  EXPECT_TRUE(Is(*d.Err(), ErrDeadlineExceeded));
  EXPECT_EQ(d.Err()->message(), "context deadline exceeded");
}

}  // namespace
}  // namespace quintaro::core
