/*
 * Checks the origin rules against tables of accepted and refused values, and the hub against
 * clients that have no connection behind them. The hub tests play both ends: they broadcast as a
 * producer would and empty client queues as a writer would. A running hub works on its own thread,
 * so its effects are polled for a bounded time before they are asserted.
 */
#include <gtest/gtest.h>

#include <thread>

#include "adapters/ws/hub.hpp"
#include "adapters/ws/origin.hpp"
#include "logging/json_handler.hpp"
#include "logging/logger.hpp"
#include "support/captured_log.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::ws {
namespace {

using testsupport::LogCapture;

TEST(Origin, HostOfAnOrigin) {
  struct Case {
    const char* origin;
    std::optional<std::string> host;
  };
  // Three outcomes are kept apart: a host, an empty host for text that parses without an
  // authority, and nullopt for text that does not parse.
  Case cases[] = {{"http://localhost:3000", "localhost"},
                  {"https://127.0.0.1", "127.0.0.1"},
                  {"http://[::1]:8080", "::1"},
                  {"http://user@LOCALHOST:1/x?y", "LOCALHOST"},
                  {"null", ""},
                  {"localhost:3000", ""},
                  {"http://[::1", std::nullopt},
                  {"http://a b", std::nullopt},
                  {"http://host:port", std::nullopt},
                  {"://x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(OriginHost(c.origin), c.host) << c.origin;

  LogCapture cap;
  struct Check {
    std::optional<std::string> origin;
    const char* host;  // the Host header of the upgrade
    bool ok;
  } checks[] = {
      {std::nullopt, "127.0.0.1:8740", true},
      {"http://127.0.0.1:8740", "127.0.0.1:8740", true},
      {"http://localhost:8740", "LOCALHOST:8740", true},
      {"https://[::1]:8740", "[::1]:8740", true},
      {"http://localhost", "localhost", true},
      {"http://quintaro.localhost:8740", "127.0.0.1:8740", true},
      {"http://localhost:5173", "127.0.0.1:8740", false},
      {"http://127.0.0.1:5173", "127.0.0.1:8740", false},
      {"http://127.0.0.1", "127.0.0.1:8740", false},
      {"http://localhost:8740", "127.0.0.1:8740", false},
      {"http://LOCALHOST:8740", "localhost:8740", false},
      {"http://evil.example:8740", "evil.example:8740", false},
      {"file://127.0.0.1:8740", "127.0.0.1:8740", false},
      {"null", "127.0.0.1:8740", false},
      {"http://127.0.0.1:8740", "", false},
  };
  for (const auto& c : checks) {
    EXPECT_EQ(CheckWSOrigin(c.origin, c.host), c.ok) << c.origin.value_or("(none)") << " to " << c.host;
  }
  // The line expected here is that of the first refused row, port 5173 against 8740; putting
  // another refused row before it breaks the origin check below.
  auto line = cap.log.FindJson("code", "WS_ORIGIN_REJECTED");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["origin"], "http://localhost:5173");
  EXPECT_EQ((*line)["msg"], "origem WebSocket rejeitada");
}

TEST(Hub, QueueOf64DropsWhenTheTaskIsNotRunning) {
  LogCapture cap;
  Hub hub;
  // Nothing calls Run, so nothing empties the queue: messages 0 to 63 fill its 64 places and
  // message 64 is the one drop expected below.
  for (int i = 0; i < 65; ++i) hub.BroadcastJSON(core::Json{{"type", "x"}, {"i", i}});
  auto drops = cap.log.FindAll("broadcast WebSocket descartado: fila cheia");
  EXPECT_EQ(drops.size(), 1u);
}

TEST(Hub, FansOutDropsAFullClientAndForgetsUnknownOnes) {
  LogCapture cap;
  auto hub = NewHub();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread task([hub, ctx = ctx] { hub->Run(ctx); });

  auto a = std::make_shared<Client>("a");
  auto b = std::make_shared<Client>("b");
  ASSERT_TRUE(hub->Register(a));
  ASSERT_TRUE(hub->Register(b));
  // Register returns once the hub task took the client; adding it follows right after.
  for (int k = 0; k < 500 && hub->ClientCount() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(hub->ClientCount(), 2u);

  // `a` is drained as it goes, `b` never: the 33rd message finds its queue full.
  std::vector<std::string> got;
  // Waiting for each message to reach `a` and emptying it before the next send keeps both its
  // queue and the hub's broadcast queue from filling, so all 40 must arrive.
  for (int i = 0; i < 40; ++i) {
    hub->BroadcastJSON(core::Json{{"type", "m"}, {"i", i}});
    for (int k = 0; k < 200 && a->Pending() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (auto n = a->TryNext()) {
      if (n->closed) break;
      got.push_back(*n->msg);
    }
  }
  EXPECT_EQ(got.size(), 40u);
  EXPECT_EQ(got.front(), R"({"i":0,"type":"m"})");
  for (int k = 0; k < 500 && hub->ClientCount() > 1; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(hub->ClientCount(), 1u);
  // What was queued before the drop is still handed over, then the close mark.
  int queued = 0;
  // Declared outside the loop so the value that ended it can be examined: no value means the queue
  // ran dry, a closed one means the hub let go.
  std::optional<Client::Next> n;
  while ((n = b->TryNext()) && !n->closed) ++queued;
  EXPECT_EQ(queued, 32);
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->closed);
  auto drop = cap.log.FindJson([](const nlohmann::json& j) {
    return j.value("msg", "") == "broadcast WebSocket descartado: buffer do cliente cheio";
  });
  ASSERT_TRUE(drop);
  EXPECT_EQ((*drop)["code"], "WS_BROADCAST_DROP");
  EXPECT_EQ((*drop)["id"], "b");

  // The dropped client's reader still unregisters it later: ignored, logged nothing new.
  ASSERT_TRUE(hub->Unregister(b));
  ASSERT_TRUE(hub->Unregister(a));
  for (int k = 0; k < 200 && hub->ClientCount() > 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(hub->ClientCount(), 0u);
  EXPECT_TRUE(cap.log.WaitFor("cliente WebSocket desconectado", std::chrono::seconds(2)));
  // Two unregistrations but one line: only `a` was still in the set, since `b` left it when its
  // queue was found full.
  EXPECT_EQ(cap.log.FindAll("cliente WebSocket desconectado").size(), 1u);
  // Run returns only when the context ends, so joining before this would wait forever.
  cancel();
  task.join();
}

}  // namespace
}  // namespace quintaro::ws
