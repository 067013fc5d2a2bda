// The WebSocket side of a hub client, on Beast, and the shared event loop's threads. Each session
// lives on a strand of the loop the HTTP server runs on: the reader and the writer are
// asynchronous loops on that strand, so the code touching the stream never runs twice at once
// (frames cannot interleave) while the reader and the writer still proceed independently. The
// hub wakes the writer by posting to the strand. Nothing here blocks the loop.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <exception>
#include <sstream>

#include "adapters/ws/io_loop_asio.hpp"
#include "adapters/ws/session.hpp"
#include "logging/logger.hpp"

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

using Strand = asio::strand<asio::io_context::executor_type>;

class Session final : public Conn, public std::enable_shared_from_this<Session> {
 public:
  Session(IoLoop& loop, SessionTiming timing)
      : strand_(asio::make_strand(loop.ioc)),
        ws_(strand_),
        timing_(timing),
        read_deadline_(strand_),
        write_deadline_(strand_),
        ticker_(strand_) {}
  ~Session() override {
    // A loop stopped under a live session (the program ending) still hands the client back.
    if (client_) {
      client_->SetWake(nullptr);
      if (!reader_done_ && hub_) hub_->UnregisterLater(client_);
    }
  }

  Strand strand_;  // first: the stream and the timers are built on it
  websocket::stream<tcp::socket> ws_;
  std::shared_ptr<void> slot_;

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
  asio::steady_timer read_deadline_;
  asio::steady_timer write_deadline_;
  asio::steady_timer ticker_;
  bool writing_ = false;
  bool ping_due_ = false;
  bool writer_done_ = false;
  bool reader_done_ = false;
};

void Session::Start(std::shared_ptr<Client> client, std::shared_ptr<Hub> hub) {
  client_ = std::move(client);
  hub_ = std::move(hub);
  std::weak_ptr<Session> weak = shared_from_this();
  client_->SetWake([weak] {
    if (auto s = weak.lock()) {
      asio::post(s->strand_, [weak] {
        if (auto s2 = weak.lock()) s2->PumpWrite();
      });
    }
  });
  asio::post(strand_, [self = shared_from_this()] { self->Run(); });
}

void Session::Run() {
  ArmReadDeadline();
  std::weak_ptr<Session> weak = shared_from_this();
  ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    if (auto s = weak.lock()) s->ArmReadDeadline();
  });
  DoRead();
  ticker_.expires_after(timing_.ping_period);
  ticker_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->OnTick();
  });
  PumpWrite();
}

void Session::ArmReadDeadline() {
  read_deadline_.expires_after(timing_.pong_wait);
  read_deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->CloseSocket();
  });
}

void Session::DoRead() {
  ws_.async_read(rbuf_, [self = shared_from_this()](const error_code& ec, std::size_t) {
    if (ec) {
      self->ReaderDone();
      return;
    }
    self->rbuf_.consume(self->rbuf_.size());  // the interface has nothing to say; messages are discarded
    self->DoRead();
  });
}

void Session::ReaderDone() {
  reader_done_ = true;
  read_deadline_.cancel();
  hub_->UnregisterLater(client_);
  CloseSocket();
}

void Session::ArmWriteDeadline() {
  write_deadline_.expires_after(timing_.write_wait);
  write_deadline_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->CloseSocket();
  });
}

void Session::PumpWrite() {
  if (writing_ || writer_done_) return;
  if (ping_due_) {
    ping_due_ = false;
    writing_ = true;
    ArmWriteDeadline();
    ws_.async_ping({}, [self = shared_from_this()](const error_code& ec) {
      self->writing_ = false;
      self->write_deadline_.cancel();
      if (ec) {
        self->WriterDone();
        return;
      }
      self->PumpWrite();
    });
    return;
  }
  auto next = client_->TryNext();
  if (!next) return;
  writing_ = true;
  ArmWriteDeadline();
  if (next->closed) {
    // The hub let go of this client: say goodbye with an empty close frame and stop.
    ws_.async_close(websocket::close_reason{}, [self = shared_from_this()](const error_code&) {
      self->writing_ = false;
      self->write_deadline_.cancel();
      self->WriterDone();
    });
    return;
  }
  Message msg = next->msg;
  ws_.text(true);
  ws_.async_write(asio::buffer(*msg), [self = shared_from_this(), msg](const error_code& ec, std::size_t) {
    self->writing_ = false;
    self->write_deadline_.cancel();
    if (ec) {
      self->WriterDone();
      return;
    }
    self->PumpWrite();
  });
}

void Session::OnTick() {
  if (writer_done_) return;
  ping_due_ = true;
  PumpWrite();
  ticker_.expires_after(timing_.ping_period);
  ticker_.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->OnTick();
  });
}

void Session::WriterDone() {
  if (writer_done_) return;
  writer_done_ = true;
  ticker_.cancel();
  write_deadline_.cancel();
  CloseSocket();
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

core::Result<std::unique_ptr<Conn>> AcceptUpgrade(TakenConn taken, const UpgradeRequest& req, SessionTiming timing) {
  if (!taken.loop()) return core::Fail("websocket: no event loop");
  auto s = std::make_shared<Session>(*taken.loop(), timing);
  s->slot_ = taken.TakeSlot();
  error_code ec;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  int fd = taken.fd();
  bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_INET6;
  beast::get_lowest_layer(s->ws_).assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) return core::Fail("websocket: adopt socket: {}", ec.message());
  taken.Release();  // the stream owns the descriptor now

  // The handshake is read again from its own text followed by whatever arrived with it, so a
  // frame sent in the same write as the request reaches the stream instead of being lost.
  bhttp::request<bhttp::empty_body> head{bhttp::verb::get, req.target, 11};
  for (const auto& [k, v] : req.headers) head.insert(k, v);
  std::ostringstream text;
  text << head;
  std::string raw = text.str() + taken.leftover();

  websocket::permessage_deflate pmd;
  pmd.server_enable = false;
  pmd.client_enable = false;
  s->ws_.set_option(pmd);
  s->ws_.auto_fragment(false);
  s->ws_.write_buffer_bytes(1024);
  s->ws_.read_message_max(timing.max_message);
  if (!req.protocol.empty()) {
    s->ws_.set_option(websocket::stream_base::decorator(
        [protocol = req.protocol](websocket::response_type& res) { res.set(bhttp::field::sec_websocket_protocol, protocol); }));
  }
  // Synchronous: the request is already in hand and the 101 answer fits an empty send buffer.
  s->ws_.accept(asio::buffer(raw), ec);
  if (ec) {
    error_code ignored;
    beast::get_lowest_layer(s->ws_).close(ignored);
    return core::Fail("websocket: handshake: {}", ec.message());
  }
  struct Holder final : Conn {
    std::shared_ptr<Session> s;
    void Start(std::shared_ptr<Client> c, std::shared_ptr<Hub> h) override { s->Start(std::move(c), std::move(h)); }
  };
  auto holder = std::make_unique<Holder>();
  holder->s = std::move(s);
  return std::unique_ptr<Conn>(std::move(holder));
}

void TakenConn::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::shared_ptr<IoLoop> NewIoLoop() { return std::make_shared<IoLoop>(); }

core::Result<void> StartIoLoop(IoLoop& loop, int threads) {
  std::lock_guard lk(loop.mu_);
  if (!loop.threads_.empty()) return {};
  loop.work_.emplace(loop.ioc.get_executor());
  try {
    for (int i = 0; i < threads; ++i) {
      loop.threads_.emplace_back([&io = loop.ioc] {
        // A failure escaping a completion handler costs that handler only; the loop goes on.
        for (;;) {
          try {
            io.run();
            return;
          } catch (const std::exception& e) {
            logging::WithComponent("httpapi").Error("falha no laço de eventos", {{"err", std::string(e.what())}});
          } catch (...) {
            logging::WithComponent("httpapi").Error("falha no laço de eventos", {{"err", "unknown exception"}});
          }
        }
      });
    }
  } catch (const std::exception& e) {
    return core::Fail("event loop: start threads: {}", e.what());
  }
  return {};
}

void StopIoLoop(IoLoop& loop) {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(loop.mu_);
    loop.work_.reset();
    loop.ioc.stop();
    threads.swap(loop.threads_);
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

IoLoop::~IoLoop() { StopIoLoop(*this); }

}  // namespace quintaro::ws
