#pragma once
// A running hub behind the real router on 127.0.0.1:0, and a WebSocket client on its /ws channel:
// what a connector's test or benchmark needs to see the messages the operator interface gets.
//
//   HubServer hs;                       // hub task, server, one connected client
//   worker_deps.Hub = hs.hub();
//   auto msgs = hs.Drain();             // every message broadcast so far, in order
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/front.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/server.hpp"
#include "adapters/ws/hub.hpp"
#include "core/json.hpp"
#include "support/ws_test_client.hpp"

namespace quintaro::httpapi::testing {

class HubServer {
 public:
  HubServer() {
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    cancel_ = cancel;
    hub_thread_ = std::thread([hub = hub_, ctx = ctx] { hub->Run(ctx); });
    Deps d;
    d.Hub = hub_;
    d.Cfg.APIStaticKey = "k";
    server_ = std::make_unique<Server>(HostGuard("127.0.0.1:0", NewRouter(d)));
    auto r = server_->Listen("127.0.0.1:0");
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    const std::string addr = server_->Addr();
    port_ = static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    serve_ = std::thread([this] { (void)server_->Serve(); });
    EXPECT_TRUE(client_.Connect(port_, "/ws", {.api_key = "k"})) << client_.LastError();
    for (int i = 0; i < 500 && hub_->ClientCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~HubServer() {
    client_.Close();
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(2));
    (void)server_->Shutdown(ctx);
    cancel();
    serve_.join();
    server_.reset();
    for (int i = 0; i < 200 && hub_->ClientCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancel_();
    hub_thread_.join();
  }
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;

  std::shared_ptr<ws::Hub> hub() const { return hub_; }
  testsupport::WsTestClient& client() { return client_; }

  // The next message on the channel, parsed; nullopt on time-out.
  std::optional<core::Json> Next(std::chrono::milliseconds timeout) {
    auto m = client_.Read(timeout);
    if (!m) return std::nullopt;
    return core::Json::parse(*m, nullptr, false);
  }

  // Every message broadcast before this call, in order: a marker is sent after them and read back.
  std::vector<core::Json> Drain() {
    const std::string mark = "drain-" + std::to_string(++marks_);
    hub_->BroadcastJSON(core::Json{{"type", mark}});
    std::vector<core::Json> out;
    for (;;) {
      auto m = Next(std::chrono::seconds(5));
      if (!m) {
        ADD_FAILURE() << "the hub's marker never came back";
        return out;
      }
      if (m->value("type", "") == mark) return out;
      out.push_back(std::move(*m));
    }
  }

 private:
  std::shared_ptr<ws::Hub> hub_ = ws::NewHub();
  core::Context::CancelFunc cancel_;
  std::thread hub_thread_;
  std::unique_ptr<Server> server_;
  std::thread serve_;
  std::uint16_t port_ = 0;
  testsupport::WsTestClient client_;
  int marks_ = 0;
};

}  // namespace quintaro::httpapi::testing
