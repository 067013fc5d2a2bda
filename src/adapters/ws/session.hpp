#pragma once
// An upgraded WebSocket connection and the two pumps that serve a hub client over it, on the
// event loop the HTTP server shares. Beast lives in ws_session.cpp only.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/ws/client.hpp"
#include "adapters/ws/hub.hpp"
#include "adapters/ws/io_loop.hpp"
#include "core/error.hpp"

namespace quintaro::ws {

struct SessionTiming {
  std::chrono::milliseconds pong_wait = std::chrono::seconds(60);    // read deadline, renewed by every pong
  std::chrono::milliseconds ping_period = std::chrono::seconds(54);  // the writer's ping ticker
  std::chrono::milliseconds write_wait = std::chrono::seconds(10);   // each frame, ping and close
  std::size_t max_message = 512 * 1024;                               // larger incoming messages end the client
};

// The handshake request as the HTTP layer received it.
struct UpgradeRequest {
  std::string target = "/ws";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string protocol;  // the subprotocol the answer selects; none when empty
};

// True when the headers ask for a WebSocket handshake (GET with "Connection: upgrade" and
// "Upgrade: websocket"); the HTTP layer answers 400 otherwise.
bool IsWebSocketUpgrade(std::string_view method, const std::vector<std::pair<std::string, std::string>>& headers);

class Conn {
 public:
  virtual ~Conn() = default;
  // Starts the reader and the writer of `client` on the shared loop. When the reader ends the
  // client goes back to the hub and the connection is closed.
  virtual void Start(std::shared_ptr<Client> client, std::shared_ptr<Hub> hub) = 0;
};

// Completes the handshake on a connection taken over from the HTTP server (owned from here on,
// also on failure): writes the 101 answer, or Beast's refusal. Bytes that came with the handshake
// (a first frame) are read by the session as the peer sent them.
core::Result<std::unique_ptr<Conn>> AcceptUpgrade(TakenConn taken, const UpgradeRequest& req, SessionTiming timing = {});

// Makes a client of the connection (a random id, a 32-message queue), registers it with the hub
// (waiting until the hub task takes it) and starts its two pumps; returns then.
void ServeClient(const std::shared_ptr<Hub>& hub, std::unique_ptr<Conn> conn);

}  // namespace quintaro::ws
