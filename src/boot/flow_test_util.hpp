#pragma once
// What the end-to-end flows share: the backend run in-process on a thread of its own, the
// environment it reads and the ERP database it writes, bounded waits for a database answer, and
// the interface's channel once the router serves, with a reader that keeps every message for
// threads to look through.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "boot/run.hpp"
#include "boot/run_test_util.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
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

// The test database for several threads: one statement at a time over its one connection.
class SharedDB {
 public:
  explicit SharedDB(testsupport::TestDatabase& db) : db_(db) {}
  bool Exec(const std::string& sql) {
    std::lock_guard lk(mu_);
    return db_.Exec(sql);
  }
  // The first column of the first row; "NULL" for none.
  std::string Scalar(const std::string& sql) {
    std::lock_guard lk(mu_);
    return db_.Scalar(sql).value_or("NULL");
  }
  // Waits (at most `timeout`) until `sql` answers `want`; the last answer otherwise.
  std::string Await(const std::string& sql, const std::string& want, std::chrono::seconds timeout) {
    std::string got;
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      got = Scalar(sql);
      if (got == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return got;
  }

 private:
  std::mutex mu_;
  testsupport::TestDatabase& db_;
};

// Every message of the interface's channel, read on a thread of its own.
class Announcements {
 public:
  explicit Announcements(std::unique_ptr<testsupport::WsTestClient> ws) : ws_(std::move(ws)) {
    reader_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        auto m = ws_->Read(std::chrono::milliseconds(200));
        if (!m) continue;
        auto j = core::Json::parse(*m, nullptr, false);
        if (j.is_discarded()) continue;
        std::lock_guard lk(mu_);
        seen_.push_back(std::move(j));
      }
    });
  }
  // The "new_order" messages naming this order.
  std::vector<core::Json> NewOrders(const std::string& code, const std::string& id) {
    std::lock_guard lk(mu_);
    std::vector<core::Json> out;
    for (const auto& j : seen_) {
      if (j.value("type", "") == "new_order" && j.value("plataforma", "") == code && j.value("order_id", "") == id) {
        out.push_back(j);
      }
    }
    return out;
  }
  // Waits (at most `timeout`) for the first "new_order" of this order; null when none came.
  core::Json AwaitNewOrder(const std::string& code, const std::string& id, std::chrono::seconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      if (auto seen = NewOrders(code, id); !seen.empty()) return seen.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }

 private:
  std::unique_ptr<testsupport::WsTestClient> ws_;
  std::mutex mu_;
  std::vector<core::Json> seen_;
  std::jthread reader_;  // last: stopped before the rest goes
};

// A gate threads wait on, opened once.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::seconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace quintaro::boot::testing
