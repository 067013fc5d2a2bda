/*
 * Exercises the client over real loopback sockets. WsServer handles one connection with blocking
 * calls on its own thread, while the test thread drives the client and steers the server through
 * text messages. The two sides share only the port, the recorded Origin and the count of flood
 * messages written. The refused upgrade and the port without a listener use FakeHttpPeer instead.
 */
#include "support/ws_test_client.hpp"

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "support/fake_http_peer.hpp"

namespace quintaro::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One-connection WebSocket server: echoes text, "close" closes with 1008, "flood N SIZE" sends N messages.
class WsServer {
 public:
  // Port 0 lets the system choose a free port. The acceptor already listens before the thread
  // starts, so a client may connect before Run reaches accept.
  WsServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { Run(); });
  }
  // The thread may be blocked in accept, read or write; shutting down both descriptors wakes it,
  // and without that join would hang.
  ~WsServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (int fd = conn_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string origin() {
    std::lock_guard l(mu_);
    return origin_;
  }
  std::atomic<int> sent{0};

 private:
  void Run() {
    boost::system::error_code ec;
    tcp::socket sock(ioc_);
    acceptor_.accept(sock, ec);
    if (ec) return;
    conn_fd_ = sock.native_handle();
    websocket::stream<tcp::socket> ws(std::move(sock));
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    // The request is read by hand so that its Origin can be recorded, then passed to accept. Since
    // this happens before the 101 answer, origin() is ready once Connect has succeeded.
    beast::http::read(ws.next_layer(), buf, req, ec);
    if (ec) return;
    {
      std::lock_guard l(mu_);
      origin_ = std::string(req[beast::http::field::origin]);
    }
    ws.accept(req, ec);
    for (; !ec;) {
      buf.clear();
      ws.read(buf, ec);
      if (ec) break;
      const std::string msg = beast::buffers_to_string(buf.data());
      if (msg == "close") {
        ws.close(websocket::close_reason(websocket::close_code::policy_error, "bye"), ec);
        break;
      }
      // "flood 200 16384" leaves "200 16384" after the six-character prefix, giving n = 200 and
      // size = 16384. Numbers that do not parse send nothing.
      if (msg.starts_with("flood ")) {
        std::istringstream in(msg.substr(6));
        int n = 0;
        std::size_t size = 0;
        in >> n >> size;
        for (int i = 0; i < n && !ec; ++i) {
          // Blocks once the socket buffers are full, which is what stops sent from rising when the
          // client does not read.
          ws.write(asio::buffer(std::string(size, 'x')), ec);
          if (!ec) ++sent;
        }
        continue;
      }
      ws.text(true);
      ws.write(asio::buffer(msg), ec);
    }
    conn_fd_ = -1;
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<int> conn_fd_{-1};
  std::mutex mu_;
  std::string origin_;
  std::thread thread_;
};

TEST(WsTestClient, EchoOriginAndCloseCode) {
  WsServer server;
  WsTestClient c;
  ASSERT_TRUE(c.Connect(server.port(), "/ws", {.origin = "http://localhost:8740"})) << c.LastError();
  EXPECT_EQ(c.HandshakeStatus(), 101);
  // The read started here stays pending after the time-out and later receives the echo of "hello".
  EXPECT_FALSE(c.Read(50ms));  // nothing yet: a time-out, not a close
  EXPECT_FALSE(c.Closed());
  ASSERT_TRUE(c.Send("hello"));
  EXPECT_EQ(c.Read(2s), "hello");
  EXPECT_EQ(server.origin(), "http://localhost:8740");

  ASSERT_TRUE(c.Send("close"));
  EXPECT_TRUE(c.WaitClosed(2s));
  EXPECT_EQ(c.CloseCode(), 1008);
  EXPECT_EQ(c.CloseReason(), "bye");
  EXPECT_FALSE(c.Send("late"));
}

TEST(WsTestClient, RefusedUpgradeReportsStatus) {
  FakeHttpPeer peer;
  peer.Fallback(Answer::Text(403, "origin not allowed"));
  WsTestClient c;
  EXPECT_FALSE(c.Connect(peer.Port(), "/ws", {.origin = "http://evil.example"}));
  EXPECT_EQ(c.HandshakeStatus(), 403);
  // ASSERT rather than EXPECT, because the lines below index the first request.
  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_EQ(peer.Requests()[0].Header("Origin"), "http://evil.example");
  EXPECT_EQ(peer.Requests()[0].Header("Upgrade"), "websocket");
}

// The flood is 200 × 16384 = 3,276,800 bytes against a requested receive buffer of 4096. Read
// refuses at once, so the sleep is what gives the server time to get stuck.
TEST(WsTestClient, NeverReadingClientHoldsTheServerBack) {
  WsServer server;
  WsTestClient c;
  ASSERT_TRUE(c.Connect(server.port(), "/", {.never_read = true, .receive_buffer = 4096})) << c.LastError();
  constexpr int kCount = 200;
  ASSERT_TRUE(c.Send("flood 200 16384"));
  EXPECT_FALSE(c.Read(10ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(server.sent.load(), kCount) << "the server's writes should back up";

  // Draining lets the server finish; WaitClosed reads even for a never-reading client.
  c.Close();
  // Holds because Close sets the flag itself, not because the server finished its flood.
  EXPECT_TRUE(c.Closed());
}

// The connection attempt fails before any upgrade is sent, so the handshake status keeps its
// initial 0.
TEST(WsTestClient, ConnectFailsCleanlyWithoutServer) {
  std::uint16_t port = 0;
  {
    FakeHttpPeer peer;  // take a free port, then release it
    port = peer.Port();
  }
  WsTestClient c;
  EXPECT_FALSE(c.Connect(port, "/ws", {.timeout = 1s}));
  EXPECT_FALSE(c.LastError().empty());
  EXPECT_EQ(c.HandshakeStatus(), 0);
}

}  // namespace
}  // namespace quintaro::testsupport
