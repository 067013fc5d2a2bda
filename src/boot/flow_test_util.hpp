#pragma once
// What the end-to-end flows share: the backend run in-process on a thread of its own, the
// environment it reads and the ERP database it writes, a bounded wait for a database answer, and
// the interface's channel once the router serves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Environment variables set for one flow, unset when it ends.
struct FlowVars {
  std::vector<std::string> keys;
  void Set(const std::string& k, const std::string& v) {
    ::setenv(k.c_str(), v.c_str(), 1);
    keys.push_back(k);
  }
  ~FlowVars() {
    for (const auto& k : keys) ::unsetenv(k.c_str());
  }
};

// The ERP's database with the given account rows, and the backend pointed at it.
inline void prepareERP(testsupport::TestDatabase& db, FlowVars& vars,
                       std::initializer_list<std::string_view> statements) {
  ASSERT_TRUE(db.ExecFile(testsupport::FixturePath("erp_schema.sql")));
  ASSERT_TRUE(db.ExecFile(testsupport::FixturePath("erp_variant_started.sql")));
  for (auto sql : statements) ASSERT_TRUE(db.Exec(sql)) << sql;
  vars.Set("QUINTARO_DATABASE_DSN", db.dsn());
}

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
