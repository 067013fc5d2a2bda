// The polling loop on a fake clock: the interval's floor, the first pass at once, one pass after
// a pass that outlived several periods, the inactive and not-ready ticks, and the notice's scope.
#include "platform/kit/poll_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/captured_log_writer.hpp"

namespace quintaro::kit {
namespace {

using namespace std::chrono_literals;

struct LoopRig {
  core::FakeClock clock;
  std::atomic<int> passes{0}, inactive_ticks{0}, not_ready_ticks{0}, notices{0};
  std::atomic<bool> active{true}, ready{true};
  std::atomic<int> long_pass{0};  // this pass lasts three periods
  NoticeOnce own_notice;
  NoticeOnce* notice = &own_notice;
  std::chrono::nanoseconds interval = 2s;

  PollLoop Loop() {
    return PollLoop{.log = logging::WithComponent("test"),
                    .started = "loop ativo",
                    .stopped = "loop encerrado",
                    .clock = &clock,
                    .interval = [this] { return interval; },
                    .active = [this] { return active.load(); },
                    .ready = [this] { return ready.load(); },
                    .not_ready = [this] {
                      ++not_ready_ticks;
                      notices += notice->First();
                    },
                    .inactive = [this] { ++inactive_ticks; },
                    .pass = [this](const core::Context&) {
                      if (++passes == long_pass) clock.Advance(15s);
                    }};
  }
  // Waits (bounded) until `counter` reaches `want`, then until the loop sleeps on the clock again.
  void Settle(const std::atomic<int>& counter, int want) {
    for (int i = 0; i < 1000 && counter.load() < want; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(clock.WaitForSleepers(1));
  }
};

TEST(PollLoop, FloorFirstPassAndOnePassAfterALongOne) {
  testsupport::LogCapture cap;
  LoopRig rig;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::jthread loop([&, ctx = ctx] { RunPollLoop(ctx, rig.Loop()); });
  rig.Settle(rig.passes, 1);
  EXPECT_EQ(rig.passes.load(), 1);  // at once
  rig.clock.Advance(2s);
  rig.Settle(rig.passes, 1);
  EXPECT_EQ(rig.passes.load(), 1);  // 2 s is raised to 5 s
  rig.clock.Advance(3s);
  rig.Settle(rig.passes, 2);
  EXPECT_EQ(rig.passes.load(), 2);

  // A pass that lasts three periods: the ticks it overran make one pass, not three.
  rig.long_pass = 3;
  rig.clock.Advance(5s);
  rig.Settle(rig.passes, 4);
  EXPECT_EQ(rig.passes.load(), 4);  // the long pass and the one kept tick
  rig.clock.Advance(5s);
  rig.Settle(rig.passes, 5);
  EXPECT_EQ(rig.passes.load(), 5);

  rig.active = false;
  rig.clock.Advance(5s);
  rig.Settle(rig.inactive_ticks, 1);
  EXPECT_EQ(rig.passes.load(), 5);
  EXPECT_EQ(rig.inactive_ticks.load(), 1);
  cancel();
  loop.join();
  EXPECT_TRUE(cap.log.Contains("loop ativo"));
  EXPECT_TRUE(cap.log.Contains("loop encerrado"));
}

TEST(PollLoop, TheNotReadyNoticeOncePerScope) {
  // Three accounts sharing one scope (a process-wide notice), then three with one scope each.
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared" : "per worker");
    NoticeOnce process;
    std::vector<std::unique_ptr<LoopRig>> rigs;
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    std::vector<std::jthread> loops;
    for (int i = 0; i < 3; ++i) {
      rigs.push_back(std::make_unique<LoopRig>());
      auto& r = *rigs.back();
      r.ready = false;
      r.active = i != 0;  // the notice comes also for an inactive account at the start
      if (shared) r.notice = &process;
      loops.emplace_back([&r, ctx = ctx] { RunPollLoop(ctx, r.Loop()); });
    }
    for (auto& r : rigs) {
      // Active or not, the check at the start gives the notice.
      r->Settle(r->not_ready_ticks, 1);
      r->clock.Advance(5s);
    }
    // Ticks: the inactive account runs nothing, the others give the notice again.
    for (auto& r : rigs) {
      if (r->active) {
        r->Settle(r->not_ready_ticks, 2);
      } else {
        r->Settle(r->inactive_ticks, 1);
      }
    }
    cancel();
    loops.clear();
    int notices = 0, passes = 0;
    for (auto& r : rigs) {
      notices += r->notices;
      passes += r->passes;
    }
    EXPECT_EQ(notices, shared ? 1 : 3);
    EXPECT_EQ(passes, 0);
  }
}

TEST(PollLoop, APassHasADeadlineOfItsOwn) {
  std::optional<core::Context::Clock::duration> left;
  RunPass(core::Context::Background(), [&](const core::Context& pctx) { left = pctx.Remaining(); });
  ASSERT_TRUE(left);
  EXPECT_GT(*left, 55s);
  EXPECT_LE(*left, kPassDeadline);
}

}  // namespace
}  // namespace quintaro::kit
