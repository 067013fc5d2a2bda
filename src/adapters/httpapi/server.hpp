#pragma once
// The local HTTP server: one listener and every connection as an asynchronous session on one event
// loop served by a few threads; handlers, which may block, run on a bounded pool of workers.
// Connections, upgraded connections and the bodies in flight are capped. Beast stays inside
// server.cpp.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/httpapi/http.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::httpapi {

// What Serve returns after Shutdown or Close.
extern const core::Error ErrServerClosed;  // "http: Server closed"

struct ServerOptions {
  // Time allowed for a request's head to arrive, counted from the first wait on the connection.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // Time allowed for a request's body, and for writing an answer.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(60);
  // Larger bodies are refused with 413, whatever `body_limit` says.
  std::size_t max_body_bytes = 8u << 20;
  // Each request's own body limit (see BodyLimit); empty: every request may send max_body_bytes.
  BodyLimit body_limit;
  // All bodies being read or handled at once; a body that would pass it gets 503.
  std::size_t body_budget = 64u << 20;
  // Open HTTP connections. At the cap a new connection takes the place of the one that has waited
  // longest on its peer (for a head or a body); when every connection is busy in a handler or
  // writing, the newcomer gets 503 and is closed.
  std::size_t max_connections = 256;
  // Connections taken over for WebSocket; beyond, the upgrade is refused with 503.
  std::size_t max_upgraded = 512;
  int loop_threads = 2;
  int workers = 8;
  // Requests `slow` picks (asked with the head only, on the event loop, like body_limit) wait on a
  // marketplace or a long store operation. They run on a share of their own, `slow_workers`
  // threads with no queue, so the other requests (reading orders, accepting one, the switches,
  // /health) never wait behind them; past the share a slow request is answered 503 at once with
  // `slow_busy_body`. Shutdown cancels their context at once: nobody waits for their answer then.
  std::function<bool(const Request& head)> slow;
  int slow_workers = 6;
  std::string slow_busy_body =
      R"({"error":"o servidor já está ocupado com chamadas às plataformas; tente de novo em instantes"})";
  // Peers that are not loopback get 403 and are closed unless this is set.
  bool allow_remote_peers = false;
};

class Server {
 public:
  explicit Server(Handler handler, ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on "host:port" ("127.0.0.1:8740", "[::1]:0", ":8740"). Port 0 picks one.
  core::Result<void> Listen(std::string_view addr);
  // The bound address ("127.0.0.1:41234"); empty before Listen.
  std::string Addr() const;

  // Accepts and serves until Shutdown or Close; then returns ErrServerClosed. Any other error is
  // a failure of the listener.
  core::Result<void> Serve();

  // Stops accepting, closes idle connections, cancels the context of the slow requests and waits
  // for requests in progress until `ctx` ends; then the context of every request is cancelled and
  // connections still busy are closed. Connections taken over (WebSocket) are not waited for: they
  // live on until the server is destroyed. Each request's context (Request::ctx) descends from the
  // server's, so a handler that passes it on ends soon after.
  // Returns the context's error when the wait was cut short.
  core::Result<void> Shutdown(const core::Context& ctx);
  // Shutdown without waiting.
  void Close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Splits "host:port" (host may be bracketed IPv6 or empty); the port must be 0-65535.
core::Result<std::pair<std::string, unsigned short>> SplitHostPort(std::string_view addr);

}  // namespace quintaro::httpapi
