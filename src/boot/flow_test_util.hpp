#pragma once
// What the end-to-end flows share: the backend run in-process on a thread of its own, a bounded
// wait for a database answer, and the interface's channel once the router serves.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "boot/run.hpp"
#include "boot/run_test_util.hpp"
#include "core/context.hpp"
#include "support/test_db.hpp"
#include "support/ws_test_client.hpp"

namespace quintaro::boot::testing {

class FlowBackend {
 public:
  FlowBackend() {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx = ctx] {
      RunOptions o;
      o.heartbeat_period = std::chrono::hours(1);
      result_ = boot::Run(ctx, o);
    });
  }
  ~FlowBackend() { Stop(); }
  FlowBackend(const FlowBackend&) = delete;
  FlowBackend& operator=(const FlowBackend&) = delete;
  core::Result<void> Stop() {
    if (thread_.joinable()) {
      cancel_();
      thread_.join();
    }
    return result_;
  }

 private:
  core::Context::CancelFunc cancel_;
  std::thread thread_;
  core::Result<void> result_;
};

// Waits (at most `timeout`) until `sql` answers `want`; the last answer otherwise.
inline std::string Await(testsupport::TestDatabase& db, const std::string& sql, const std::string& want,
                         std::chrono::seconds timeout) {
  std::string got;
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    got = db.Scalar(sql).value_or("NULL");
    if (got == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return got;
}

// The interface's channel once the router serves; null when it never opened.
inline std::unique_ptr<testsupport::WsTestClient> ConnectUI(const RunEnv& env) {
  for (int i = 0; i < 300; ++i) {
    auto client = std::make_unique<testsupport::WsTestClient>();
    if (client->Connect(env.port, "/ws", {.api_key = "test-key"}) && client->HandshakeStatus() == 101) return client;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

}  // namespace quintaro::boot::testing
