/*
 * Takes, releases and queries real locks under throwaway names, with both sides in one process
 * except where a forked child acts as a second user. The last test covers how the relaunch marker
 * turns into a waiting time.
 */
#include "desktop/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "support/env_guard.hpp"

namespace quintaro::desktop {
namespace {

using namespace std::chrono_literals;

// The process id separates test programs running at once, since an unseeded rand() repeats its
// sequence in each of them.
std::string UniqueName() { return "quintaro-test-" + std::to_string(::getpid()) + "-" + std::to_string(rand()); }

TEST(SingleInstance, SecondLockFailsUntilTheFirstIsReleased) {
  std::string name = UniqueName();
  auto first = TryLock(name, 0ms, 500ms);
  ASSERT_TRUE(first);
  EXPECT_FALSE(TryLock(name, 0ms, 500ms)) << "one attempt without the relaunch marker";

  // A relaunched copy waits: the lock is free 300 ms later and is taken within its patience.
  std::jthread releaser([&] {
    std::this_thread::sleep_for(300ms);
    first->Release();
    first->Release();  // a second release does nothing
  });
  auto start = std::chrono::steady_clock::now();
  auto second = TryLock(name, 5s, 100ms);
  ASSERT_TRUE(second);
  // The lock frees after about 300 ms, so finishing well under the 5 s patience shows that TryLock
  // retries instead of sleeping it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(SingleInstance, RunningCopyAnswersRequests) {
  std::string name = UniqueName();
  auto lock = TryLock(name, 0ms, 500ms);
  ASSERT_TRUE(lock);
  // The connection itself succeeds, because the kernel queues it on the listening socket; it is
  // the wait for a reply that times out.
  EXPECT_FALSE(AskRunningCopy(name, "show", 300ms)) << "no answer before Serve";
  lock->Serve([](std::string_view req) { return req == "show" ? std::string("ok") : std::string("unknown"); });
  // The earlier, abandoned connection is still queued, so the server goes through it before
  // reaching this one.
  EXPECT_EQ(AskRunningCopy(name, "show", 2s), "ok");
  EXPECT_EQ(AskRunningCopy(name, "other", 2s), "unknown");
  lock->Release();
  EXPECT_FALSE(AskRunningCopy(name, "show", 300ms));
}

TEST(SingleInstance, AnotherUsersCopyFindsTheLockTakenAndGetsNoAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  std::string name = UniqueName();
  auto lock = TryLock(name, 0ms, 500ms);
  ASSERT_TRUE(lock);
  lock->Serve([](std::string_view) { return std::string("ok"); });
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first, because after setuid the process no longer has the privilege to do
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    if (TryLock(name, 0ms, 100ms)) ::_exit(11);                  // a second copy on the machine
    // The child leaves through _exit, so it runs neither the destructors of the inherited lock nor
    // the rest of the test program.
    if (AskRunningCopy(name, "show", 500ms)) ::_exit(12);        // another user's window is not raised
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setuid failed, 11: second lock taken, 12: answered";
  EXPECT_EQ(AskRunningCopy(name, "show", 2s), "ok") << "the same user is still answered";
}

TEST(SingleInstance, MarkerOfSpacesCountsAsUnset) {
  struct Case {
    const char* value;
    std::chrono::milliseconds want;
  } cases[] = {{nullptr, 0ms}, {"", 0ms}, {"   ", 0ms}, {"1", 20000ms}, {" 1 ", 20000ms}};
  testsupport::EnvGuard env;
  for (const auto& c : cases) {
    env.Set("QUINTARO_AWAIT_BIND", c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(LockPatience(), c.want) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace quintaro::desktop
