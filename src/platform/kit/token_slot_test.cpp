// The token slot on a fake clock: freshness by the family's margin, one acquisition at a time, a
// waiter bounded by its own context, and the credentials generation.
#include "platform/kit/token_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace quintaro::kit {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; every wait on it is bounded.
class Gate {
 public:
  // May be called once per Gate: a promise throws when its value is set a second time.
  void Open() { open_.set_value(); }
  // False after 5 s, so a test that goes wrong fails and does not hang.
  bool Wait() { return shared_.wait_for(5s) == std::future_status::ready; }

 private:
  std::promise<void> open_;
  // Initialised from open_, so it has to be declared after it.
  std::shared_future<void> shared_ = open_.get_future().share();
};

TEST(TokenSlot, FreshUntilExpiryMinusTheMargin) {
  core::FakeClock clock;
  struct Case {
    const char* name;
    std::chrono::seconds left;  // expiry minus now
    bool fresh;
  };
  // The comparison is strict: with 121 s left and a 120 s margin one second remains and the token
  // is fresh; with 120 s left nothing remains and it is not.
  const Case cases[] = {{"well before", 3600s, true}, {"a second before the margin", 121s, true},
                        {"at the margin", 120s, false}, {"inside the margin", 60s, false}, {"expired", -1s, false}};
  for (const auto& c : cases) {
    TokenSlot slot(120s, clock, TokenSet{.Access = "a", .AccessExpiry = clock.Now() + c.left});
    EXPECT_EQ(slot.FreshAccess(), c.fresh) << c.name;
  }
  // A good expiry does not help when the access token itself is empty.
  TokenSlot empty(120s, clock, TokenSet{.AccessExpiry = clock.Now() + 1h});
  EXPECT_FALSE(empty.FreshAccess());
  EXPECT_FALSE(empty.Header("Bearer ", "token ausente"));
  EXPECT_EQ(empty.Header("Bearer ", "token ausente").error().message(), "token ausente");

  TokenSlot slot(120s, clock, TokenSet{.Access = "a", .AccessExpiry = clock.Now() + 1h, .Refresh = "r",
                                       .RefreshExpiry = clock.Now() + 1h});
  EXPECT_EQ(*slot.Header("Bearer ", "x"), "Bearer a");
  slot.InvalidateIf("other");
  EXPECT_TRUE(slot.FreshAccess());
  slot.InvalidateIf("a");
  EXPECT_FALSE(slot.FreshAccess());
  EXPECT_TRUE(slot.UsableRefresh());
  // Brings the clock exactly to the refresh token's expiry, where it already stops being usable;
  // no margin applies to it.
  clock.Advance(1h);
  EXPECT_FALSE(slot.UsableRefresh());
}

TEST(TokenSlot, TenThreadsOnAnExpiredTokenMakeOneAcquisition) {
  core::FakeClock clock;
  // Expiring right now, the old token is not fresh, so the first caller in must acquire a new one.
  TokenSlot slot(120s, clock, TokenSet{.Access = "old", .AccessExpiry = clock.Now()});
  std::atomic<int> obtained{0}, ok{0};
  auto obtain = [&](std::uint64_t gen) -> core::Result<void> {
    ++obtained;
    std::this_thread::sleep_for(30ms);  // the others queue up meanwhile
    slot.Commit(gen, [&](TokenSet& t) { t = {.Access = "new", .AccessExpiry = clock.Now() + 1h}; });
    return {};
  };
  {
    // The jthreads join at the end of this block, so the counters below are read after all ten
    // calls have finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&] { ok += slot.Ensure(core::Context::Background(), obtain).has_value(); });
    }
  }
  EXPECT_EQ(obtained.load(), 1);
  // Nine callers succeed without an acquisition of their own: they find the token fresh, either at
  // once or when their turn comes.
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(slot.Tokens().Access, "new");
}

TEST(TokenSlot, AfterAFailureEachWaiterTriesInTurn) {
  core::FakeClock clock;
  TokenSlot slot(120s, clock);
  std::atomic<int> inside{0}, most{0}, tries{0}, failed{0};
  auto obtain = [&](std::uint64_t) -> core::Result<void> {
    const int now = ++inside;
    // Records how many callers were inside obtain together; 1 at the end means no two overlapped.
    most = std::max(most.load(), now);
    ++tries;
    std::this_thread::sleep_for(5ms);
    --inside;
    // Nothing was committed, so the next waiter's freshness test fails again and it makes its own
    // attempt: ten callers, ten tries.
    return core::Fail("status 500 body x");
  };
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 10; ++i) {
      threads.emplace_back([&] { failed += !slot.Ensure(core::Context::Background(), obtain); });
    }
  }
  EXPECT_EQ(tries.load(), 10);
  EXPECT_EQ(failed.load(), 10);
  EXPECT_EQ(most.load(), 1);
}

TEST(TokenSlot, AWaiterGivesUpWhenItsOwnContextEnds) {
  core::FakeClock clock;
  TokenSlot slot(120s, clock);
  Gate entered, release;
  std::jthread holder([&] {
    (void)slot.Ensure(core::Context::Background(), [&](std::uint64_t) -> core::Result<void> {
      entered.Open();
      release.Wait();
      return core::Fail("slow peer");
    });
  });
  // Without this wait the call below could take the free turn itself and succeed at once.
  ASSERT_TRUE(entered.Wait());

  auto [dl_ctx, dl_cancel] = core::WithTimeout(core::Context::Background(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = slot.Ensure(dl_ctx, [](std::uint64_t) -> core::Result<void> { return {}; });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), core::ErrDeadlineExceeded)) << r.error().message();
  // The holder's gate lasts up to 5 s, so returning within 3 s shows that the deadline ended the
  // wait and not a freed turn.
  EXPECT_LT(waited, 3s);
  dl_cancel();

  auto [c_ctx, cancel] = core::WithCancel(core::Context::Background());
  // This context has no deadline and its cancellation wakes nobody; the waiter notices it at its
  // next look at the context.
  std::jthread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto c = slot.Ensure(c_ctx, [](std::uint64_t) -> core::Result<void> { return {}; });
  ASSERT_FALSE(c);
  EXPECT_TRUE(core::Is(c.error(), core::ErrCanceled)) << c.error().message();

  release.Open();
  // Joined first, so the holder has given back its turn before the last call asks for it.
  holder.join();
  // The turn is free again for a caller whose context lives.
  EXPECT_TRUE(slot.Ensure(core::Context::Background(), [](std::uint64_t) -> core::Result<void> { return {}; }));
}

// A reply requested before a change that raised the generation is dropped whole: no update, no
// write-back. A change that raised nothing keeps it (a rotated refresh token is never lost).
TEST(TokenSlot, ReplyAcrossACredentialsChange) {
  for (const bool raise : {true, false}) {
    SCOPED_TRACE(raise ? "raised" : "kept");
    core::FakeClock clock;
    // Holds a refresh token but no access token, so Ensure goes on to obtain.
    TokenSlot slot(120s, clock, TokenSet{.Refresh = "rt-1", .RefreshExpiry = clock.Now() + 24h});
    std::vector<std::string> written;
    Gate sent, changed;
    std::jthread grant([&] {
      auto r = slot.Ensure(core::Context::Background(), [&](std::uint64_t gen) -> core::Result<void> {
        // Ensure has already read the generation by now, so the change made after this gate opens
        // falls between that reading and the Commit.
        sent.Open();
        changed.Wait();
        const bool kept = slot.Commit(
            gen, [&](TokenSet& t) { t = {.Access = "at-2", .AccessExpiry = clock.Now() + 1h, .Refresh = "rt-2"}; },
            [&](const TokenSet& t) { written.push_back(t.Access + "/" + t.Refresh); });
        if (!kept) return core::Fail(ErrTokenReplyDiscarded);
        return {};
      });
      EXPECT_EQ(r.has_value(), !raise);
    });
    ASSERT_TRUE(sent.Wait());
    slot.Change([&] {
      // Set takes only the token lock, so it may run inside the section; a nested Change or Commit
      // would lock section_ a second time.
      if (raise) slot.Set({});
      return raise;
    });
    // When raised, the generation is now 1 while the reply still carries 0, so Commit answers
    // false; when kept, both are 0 and the reply is written.
    changed.Open();
    // Also makes it safe to read written, a plain vector that the grant thread fills.
    grant.join();
    if (raise) {
      EXPECT_TRUE(written.empty());
      EXPECT_EQ(slot.Tokens().Access, "");
      EXPECT_EQ(slot.Tokens().Refresh, "");
    } else {
      EXPECT_EQ(written, std::vector<std::string>{"at-2/rt-2"});
      EXPECT_EQ(slot.Tokens().Refresh, "rt-2");
    }
  }
}

// The setter waits for a write-back in progress, so the write-back never lands after the change.
TEST(TokenSlot, ChangeWaitsForAWriteBackInProgress) {
  core::FakeClock clock;
  TokenSlot slot(120s, clock);
  Gate writing, finish;
  std::atomic<bool> wrote{false};
  std::jthread grant([&] {
    // Called without a turn: it is the section, not the turn, that makes a change wait for the
    // write-back.
    slot.Commit(slot.Generation(), [](TokenSet& t) { t.Access = "at-1"; }, [&](const TokenSet&) {
      writing.Open();
      finish.Wait();
      wrote = true;
    });
  });
  ASSERT_TRUE(writing.Wait());
  std::jthread setter([&] {
    slot.Change([&] {
      // The change can start only once Commit has left the section, and by then the write-back has
      // finished.
      EXPECT_TRUE(wrote.load());
      slot.Set({});
      return true;
    });
  });
  // Gives the setter time to reach the section while the write-back still holds it.
  std::this_thread::sleep_for(20ms);
  finish.Open();
  setter.join();
  EXPECT_EQ(slot.Tokens().Access, "");
  // Only the Change counts; a Commit leaves the generation as it was.
  EXPECT_EQ(slot.Generation(), 1u);
}

}  // namespace
}  // namespace quintaro::kit
