/*
 * Turns an escaped failure into one log record, a time-limited flush and an abort. CrashGuard and
 * the terminate handler both end in ReportAndEnd, which does not return. An atomic flag picks the
 * one thread that reports, and a thread-local name tells the handler which guard the ending thread
 * was in.
 */
#include "logging/crash_guard.hpp"

#include <execinfo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "core/context.hpp"
#include "logging/logger.hpp"

namespace quintaro::logging {

namespace {

constexpr auto kFlushBudget = std::chrono::seconds(3);

// A view, not a copy: the text given to CrashGuard must live until its function has returned.
thread_local std::string_view current_component = "main";
std::atomic<bool> reporting{false};

// An exception_ptr cannot be inspected, so the exception is thrown again to sort it by type. The
// pointer is null when std::terminate ran with nothing thrown, as when a joinable std::thread is
// destroyed.
std::string DescribeException(std::exception_ptr ep) {
  if (!ep) return "terminate called without an active exception";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
    return "unknown exception";
  }
}

// Logs the failure, flushes the shipper within the budget and ends the process. Only the first
// failing thread reports; any other one waits here for the end.
[[noreturn]] void ReportAndEnd(std::string_view component, const std::string& what) {
  bool expected = false;
  if (reporting.compare_exchange_strong(expected, true)) {
    std::string stack = CurrentStack(4096);
    WithComponent(component).Error("panic no worker", {{"panic", what}, {"stack", stack}, {"code", "PANIC_CRASH"}});
    if (auto f = CurrentFlusher()) {
      // The flush runs on its own thread so a stuck shipper cannot hold the process past the budget.
      auto done = std::make_shared<std::promise<void>>();
      // The promise is shared because the detached thread may still set it after the wait here has
      // run out.
      auto fut = done->get_future();
      std::thread([f, done] {
        auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kFlushBudget);
        // An exception leaving this thread would call std::terminate again, so a failed flush
        // simply counts as finished.
        try {
          f->Flush(ctx);
        } catch (...) {
        }
        cancel();
        done->set_value();
      }).detach();
      fut.wait_for(kFlushBudget);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

void OnTerminate() { ReportAndEnd(current_component, DescribeException(std::current_exception())); }

}  // namespace

std::string CurrentStack(std::size_t max_bytes) {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::string out;
  char** names = backtrace_symbols(frames, n);
  // backtrace_symbols returns null when it runs out of memory; the frames are then written as
  // plain addresses.
  for (int i = 0; i < n; ++i) {
    if (names) out += names[i];
    else out += std::to_string(reinterpret_cast<std::uintptr_t>(frames[i]));
    out += '\n';
    if (out.size() >= max_bytes) break;
  }
  // One free releases the array and its strings together, and does nothing on null.
  std::free(names);
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

void CrashGuard(std::string_view component, const std::function<void()>& fn) {
  std::string_view outer = current_component;
  current_component = component;
  try {
    fn();
  } catch (...) {
    ReportAndEnd(component, DescribeException(std::current_exception()));
  }
  // Guards can nest: once the inner one ends normally, failures are reported under the outer name
  // again.
  current_component = outer;
}

void InstallTerminateHandler() { std::set_terminate(OnTerminate); }

}  // namespace quintaro::logging
