/*
 * Checks both routes to the crash report, a guarded failure and one caught by the terminate
 * handler, by matching what a dying child process prints to stderr. A last test checks that a
 * normal run goes through the guard without effect.
 */
#include "logging/crash_guard.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "logging/json_handler.hpp"
#include "logging/logger.hpp"
#include "logging/writer.hpp"

namespace quintaro::logging {
namespace {

class StderrFlusher : public Flusher {
 public:
  void Flush(const core::Context& ctx) override {
    std::fprintf(stderr, "flushed with deadline=%d\n", ctx.Deadline().has_value() ? 1 : 0);
  }
};

void LogToStderr() {
  SetDefault(Logger(Level::Info, {std::make_shared<JSONHandler>(std::make_shared<StreamWriter>(stderr), false)}));
  SetFlusher(std::make_shared<StderrFlusher>());
}

TEST(CrashGuardDeathTest, GuardedFailureIsLoggedFlushedAndEndsTheProcess) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a bare
  // fork, which matters as the report starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LogToStderr();
        CrashGuard("odruntime", [] { throw std::runtime_error("kaput"); });
      },
      "\"msg\":\"panic no worker\",\"component\":\"odruntime\",\"panic\":\"kaput\",\"stack\":\"[^\"]+.*"
      "\"code\":\"PANIC_CRASH\"\\}.*flushed with deadline=1");
}

TEST(CrashGuardDeathTest, UnguardedThreadFailureGoesThroughTheTerminateHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        LogToStderr();
        InstallTerminateHandler();
        std::thread([] { throw std::logic_error("solta"); }).join();
      },
      "panic no worker.*\"panic\":\"solta\".*PANIC_CRASH");
}

// An abort in the guard would end the whole test program, so reaching the checks is part of the
// result.
TEST(CrashGuard, NormalEndDoesNothing) {
  int ran = 0;
  CrashGuard("updater", [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(CurrentStack().empty());
}

}  // namespace
}  // namespace quintaro::logging
