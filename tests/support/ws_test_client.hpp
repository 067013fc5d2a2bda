#pragma once
// A WebSocket client for tests of the local server's /ws channel. One client is driven from one thread;
// nothing runs in the background, so a client that is not asked to read never reads.
//
//   WsTestClient c;
//   ASSERT_TRUE(c.Connect(port, "/ws", {.origin = "http://127.0.0.1:8740"})) << c.LastError();
//   auto msg = c.Read(2s);                 // nullopt on time-out or close
//   EXPECT_EQ(c.HandshakeStatus(), 101);
//
// A refused upgrade leaves Connect false and HandshakeStatus the server's status (403 for a foreign origin).
// For slow-consumer tests connect with never_read = true and a small receive_buffer: the server's writes then
// back up after a few kilobytes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintaro::testsupport {

struct WsClientOptions {
  std::string origin;  // "Origin" header; none when empty
  std::string host;    // "Host" header; "127.0.0.1:PORT" when empty
  std::vector<std::pair<std::string, std::string>> headers;  // more handshake headers
  // Offered as the interface's page does, as subprotocols: "quintaro" and "quintaro.key.<base64url>".
  std::string api_key;
  std::chrono::milliseconds timeout{5000};                    // connect and handshake
  bool never_read = false;  // Read() refuses; the socket is never read from (frames pile up in the kernel)
  int receive_buffer = 0;   // SO_RCVBUF in bytes before connecting; 0 keeps the system's
};

class WsTestClient {
 public:
  WsTestClient();
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  // Connects to ws://127.0.0.1:port/path and performs the upgrade. False with LastError() on failure.
  bool Connect(std::uint16_t port, std::string_view path, WsClientOptions options = {});
  // The HTTP status of the upgrade answer (101 when accepted); 0 when none was read.
  int HandshakeStatus() const;
  // The answer's Sec-WebSocket-Protocol ("" when it has none).
  std::string Protocol() const;

  // Sends one text frame; false when the connection is gone or the send takes longer than `timeout`.
  bool Send(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next message, waiting at most `timeout`; nullopt on time-out, close or error (see Closed()).
  std::optional<std::string> Read(std::chrono::milliseconds timeout);
  // Every message that arrives within `window`.
  std::vector<std::string> ReadFor(std::chrono::milliseconds window);
  // Reads until the server closes the connection or `timeout` passes; true when it closed.
  bool WaitClosed(std::chrono::milliseconds timeout);

  // True once the server closed the connection or it broke.
  bool Closed() const;
  // The code of the server's close frame, when one arrived (1000 normal, 1008 policy, ...).
  std::optional<int> CloseCode() const;
  std::string CloseReason() const;
  std::string LastError() const;

  // Sends a close frame (best effort, bounded) and closes the socket.
  void Close(int code = 1000);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quintaro::testsupport
