/*
 * Runs a WebSocket session's whole path over real loopback sockets: handshake, registration,
 * pings, a broadcast and the close. An accept thread takes the connections, a one-thread event
 * loop serves the sessions, and the hub task has a thread of its own. A peer that answers pings is
 * set against one that does not, and the hub's client count shows which survives.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "adapters/ws/hub.hpp"
#include "adapters/ws/session.hpp"
#include "support/ws_test_client.hpp"

namespace quintaro::ws {
namespace {

using namespace std::chrono_literals;

// Accepts connections on 127.0.0.1:0, reads each handshake head and hands the socket to the hub
// with short keep-alive timings, on an event loop of its own.
class Endpoint {
 public:
  Endpoint(std::shared_ptr<Hub> hub, SessionTiming timing) : hub_(std::move(hub)), timing_(timing) {
    EXPECT_TRUE(StartIoLoop(*loop_, 1));
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // The bind asked for port 0, so the port the system chose must be read back before a client
    // can connect.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  // Shutting the listening socket down makes the blocked accept fail, which ends Loop; without
  // that the join would wait.
  ~Endpoint() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void Loop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      // Read one byte at a time, so nothing after the blank line is consumed and the leftover
      // passed on can be empty.
      char ch;
      while (!head.ends_with("\r\n\r\n") && ::recv(c, &ch, 1, 0) == 1) head.push_back(ch);
      UpgradeRequest req;
      std::size_t pos = head.find("\r\n") + 2;
      while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == pos || end == std::string::npos) break;
        auto line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        req.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
        pos = end + 2;
      }
      auto conn = AcceptUpgrade(TakenConn(c, "", loop_, nullptr), req, timing_);
      if (conn) ServeClient(hub_, std::move(*conn));
    }
  }

  std::shared_ptr<Hub> hub_;
  SessionTiming timing_;
  std::shared_ptr<IoLoop> loop_ = NewIoLoop();
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(Session, PeerThatStopsAnsweringPingsIsDropped) {
  auto hub = NewHub();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::thread task([hub, ctx = ctx] { hub->Run(ctx); });
  {
    // The hub task must outlive the endpoint, whose accept thread may be waiting in Register. With
    // a ping every 100 ms and a 400 ms deadline, an answering peer renews it in time, while a
    // silent one is closed after about 400 ms, well inside the 1500 ms below.
    Endpoint ep(hub, SessionTiming{.pong_wait = 400ms, .ping_period = 100ms, .write_wait = 1s});
    testsupport::WsTestClient alive;
    testsupport::WsTestClient silent;
    ASSERT_TRUE(alive.Connect(ep.port(), "/ws")) << alive.LastError();
    ASSERT_TRUE(silent.Connect(ep.port(), "/ws", {.never_read = true})) << silent.LastError();

    // Reading answers the server's pings; the silent peer never does.
    auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) alive.Read(50ms);
    EXPECT_EQ(hub->ClientCount(), 1u);

    hub->BroadcastJSON(core::Json{{"type", "still"}});
    std::optional<std::string> msg;
    for (int i = 0; i < 20 && !msg; ++i) msg = alive.Read(100ms);
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg, R"({"type":"still"})");
    alive.Close();
    for (int i = 0; i < 200 && hub->ClientCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hub->ClientCount(), 0u);
  }
  cancel();
  task.join();
}

}  // namespace
}  // namespace quintaro::ws
