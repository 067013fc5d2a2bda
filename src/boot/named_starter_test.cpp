#include "boot/named_starter.hpp"

#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;

TEST(NamedStarter, ATaskOutlivingTheShutdownWaitEndsSafelyAfterItsOwnerIsGone) {
  std::promise<void> release;
  std::promise<void> ended;
  {
    auto wg = std::make_shared<core::WaitGroup>();
    NamedStarter start(wg);
    start.Start("slow", [gate = release.get_future().share(), &ended]() mutable {
      gate.wait();
      ended.set_value();
    });
    EXPECT_FALSE(waitForWorkers(*wg, 0s));
  }  // what started the task is gone, as after Run returns on the time-out
  release.set_value();
  // The task's Done() must land on a live wait group (the address sanitizer would catch it).
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace quintaro::boot
