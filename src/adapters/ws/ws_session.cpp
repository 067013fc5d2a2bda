// The WebSocket side of a hub client, on Beast. Each connection runs its own io_context on its
// own thread; the reader and the writer are asynchronous loops on that one thread, so the only
// code touching the stream never runs twice at once (frames cannot interleave) while the reader
// and the writer still proceed independently. The hub wakes the writer by posting to the context.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "adapters/ws/session.hpp"

namespace quintaro::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

bool HeaderHasToken(std::string_view value, std::string_view token) {
  std::size_t pos = 0;
  while (pos <= value.size()) {
    auto comma = value.find(',', pos);
    auto part = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (beast::iequals(part, token)) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

class Session final : public Conn, public std::enable_shared_from_this<Session> {
 public:
  explicit Session(SessionTiming timing) : timing_(timing) {}

  asio::io_context ioc_{1};
  websocket::stream<tcp::socket> ws_{ioc_};

  void Start(std::shared_ptr<Client> client, std::shared_ptr<Hub> hub) override;

 private:
  void Run();
  void ArmReadDeadline();
  void DoRead();
  void ReaderDone();
  void PumpWrite();
  void ArmWriteDeadline();
  void WriterDone();
  void OnTick();
  void CloseSocket() {
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  SessionTiming timing_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<Hub> hub_;
  beast::flat_buffer rbuf_;
  asio::steady_timer read_deadline_{ioc_};
  asio::steady_timer write_deadline_{ioc_};
  asio::steady_timer ticker_{ioc_};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  bool writing_ = false;
  bool ping_due_ = false;
  bool writer_done_ = false;
};

void Session::Start(std::shared_ptr<Client> client, std::shared_ptr<Hub> hub) {
  client_ = std::move(client);
  hub_ = std::move(hub);
  auto self = shared_from_this();
  work_.emplace(ioc_.get_executor());
  std::weak_ptr<Session> weak = self;
  client_->SetWake([weak] {
    if (auto s = weak.lock()) {
      asio::post(s->ioc_, [weak] {
        if (auto s2 = weak.lock()) s2->PumpWrite();
      });
    }
  });
  std::thread([self] { self->Run(); }).detach();
}

void Session::Run() {
  ArmReadDeadline();
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ArmReadDeadline();
  });
  DoRead();
  ticker_.expires_after(timing_.ping_period);
  ticker_.async_wait([this](const error_code& ec) {
    if (!ec) OnTick();
  });
  PumpWrite();
  ioc_.run();
  // Both pumps are over; drop the wake hook so the hub's last posts find nothing to keep alive.
  client_->SetWake(nullptr);
}

void Session::ArmReadDeadline() {
  read_deadline_.expires_after(timing_.pong_wait);
  read_deadline_.async_wait([this](const error_code& ec) {
    if (!ec) CloseSocket();
  });
}

void Session::DoRead() {
  ws_.async_read(rbuf_, [this](const error_code& ec, std::size_t) {
    if (ec) {
      ReaderDone();
      return;
    }
    rbuf_.consume(rbuf_.size());  // the interface has nothing to say; messages are discarded
    DoRead();
  });
}

void Session::ReaderDone() {
  read_deadline_.cancel();
  hub_->Unregister(client_);
  CloseSocket();
}

void Session::ArmWriteDeadline() {
  write_deadline_.expires_after(timing_.write_wait);
  write_deadline_.async_wait([this](const error_code& ec) {
    if (!ec) CloseSocket();
  });
}

void Session::PumpWrite() {
  if (writing_ || writer_done_) return;
  if (ping_due_) {
    ping_due_ = false;
    writing_ = true;
    ArmWriteDeadline();
    ws_.async_ping({}, [this](const error_code& ec) {
      writing_ = false;
      write_deadline_.cancel();
      if (ec) {
        WriterDone();
        return;
      }
      PumpWrite();
    });
    return;
  }
  auto next = client_->TryNext();
  if (!next) return;
  writing_ = true;
  ArmWriteDeadline();
  if (next->closed) {
    // The hub let go of this client: say goodbye with an empty close frame and stop.
    ws_.async_close(websocket::close_reason{}, [this](const error_code&) {
      writing_ = false;
      write_deadline_.cancel();
      WriterDone();
    });
    return;
  }
  Message msg = next->msg;
  ws_.text(true);
  ws_.async_write(asio::buffer(*msg), [this, msg](const error_code& ec, std::size_t) {
    writing_ = false;
    write_deadline_.cancel();
    if (ec) {
      WriterDone();
      return;
    }
    PumpWrite();
  });
}

void Session::OnTick() {
  if (writer_done_) return;
  ping_due_ = true;
  PumpWrite();
  ticker_.expires_after(timing_.ping_period);
  ticker_.async_wait([this](const error_code& ec) {
    if (!ec) OnTick();
  });
}

void Session::WriterDone() {
  if (writer_done_) return;
  writer_done_ = true;
  ticker_.cancel();
  write_deadline_.cancel();
  CloseSocket();
  work_.reset();
}

}  // namespace

bool IsWebSocketUpgrade(std::string_view method, const std::vector<std::pair<std::string, std::string>>& headers) {
  if (method != "GET") return false;
  bool conn_upgrade = false;
  bool upgrade_ws = false;
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, "Connection") && HeaderHasToken(v, "upgrade")) conn_upgrade = true;
    if (beast::iequals(k, "Upgrade") && HeaderHasToken(v, "websocket")) upgrade_ws = true;
  }
  return conn_upgrade && upgrade_ws;
}

core::Result<std::unique_ptr<Conn>> AcceptUpgrade(int fd, const UpgradeRequest& req, SessionTiming timing) {
  auto s = std::make_shared<Session>(timing);
  error_code ec;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_INET6;
  beast::get_lowest_layer(s->ws_).assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return core::Fail("websocket: adopt socket: {}", ec.message());
  }
  bhttp::request<bhttp::empty_body> head{bhttp::verb::get, req.target, 11};
  for (const auto& [k, v] : req.headers) head.insert(k, v);

  websocket::permessage_deflate pmd;
  pmd.server_enable = false;
  pmd.client_enable = false;
  s->ws_.set_option(pmd);
  s->ws_.auto_fragment(false);
  s->ws_.write_buffer_bytes(1024);
  s->ws_.read_message_max(timing.max_message);
  s->ws_.accept(head, ec);
  if (ec) {
    error_code ignored;
    beast::get_lowest_layer(s->ws_).close(ignored);
    return core::Fail("websocket: handshake: {}", ec.message());
  }
  // Shared ownership: the session keeps itself alive on its thread once started.
  struct Holder final : Conn {
    std::shared_ptr<Session> s;
    void Start(std::shared_ptr<Client> c, std::shared_ptr<Hub> h) override { s->Start(std::move(c), std::move(h)); }
  };
  auto holder = std::make_unique<Holder>();
  holder->s = std::move(s);
  return std::unique_ptr<Conn>(std::move(holder));
}

}  // namespace quintaro::ws
