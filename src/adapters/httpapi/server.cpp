// The only translation unit of the local API that speaks HTTP on the wire (Beast). Its shape is
// Beast's own asynchronous server: a listener, and one session per connection on a strand of the
// event loop the WebSocket sessions share. A session reads a request head, decides from it
// whether and how much body to read, hands the request to a worker (handlers may block on the
// database or a marketplace) and writes the answer back from the loop. No loop thread ever waits.
#include "adapters/httpapi/server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "adapters/ws/io_loop_asio.hpp"
#include "logging/logger.hpp"

namespace quintaro::httpapi {

const core::Error ErrServerClosed("http: Server closed");

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
// A descriptor shortage (or a peer gone before accept) pauses accepting this long, on a timer.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// After answering without reading a body, what the peer still sends is read and dropped for a
// while before closing, so that closing with unread bytes does not reset the answer away.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 256 * 1024;

logging::Logger Log() { return logging::WithComponent("httpapi"); }

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

bool IsLoopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  auto v6 = a.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
}

// Answers a connection the server will not serve, without waiting: the socket is fresh, so the few
// bytes fit its send buffer.
void Refuse(tcp::socket& s, std::string_view status_line) {
  error_code ec;
  s.non_blocking(true, ec);
  std::string msg = "HTTP/1.1 " + std::string(status_line) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  s.write_some(asio::buffer(msg), ec);
  s.shutdown(tcp::socket::shutdown_both, ec);
  s.close(ec);
}

// A fixed set of threads for handlers that block. Post refuses when the pool is stopping or when
// more than `capacity` jobs would wait for a thread (0: a job is taken only when a thread is free
// for it).
class WorkerPool {
 public:
  core::Result<void> Start(int n, std::size_t capacity) {
    std::lock_guard lk(mu_);
    if (!threads_.empty() || stopping_) return {};
    capacity_ = capacity;
    try {
      for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::exception& e) {
      return core::Fail("http: start workers: {}", e.what());
    }
    return {};
  }
  bool Post(std::function<void()> job) {
    {
      std::lock_guard lk(mu_);
      if (stopping_ || threads_.empty() || jobs_.size() + running_ >= threads_.size() + capacity_) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
  }
  void Stop() {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      threads.swap(threads_);
      dropped.swap(jobs_);
    }
    cv_.notify_all();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
      }
      try {
        job();
      } catch (...) {
        // jobs catch their own failures; a worker never dies of one
      }
      job = nullptr;
      std::lock_guard lk(mu_);
      --running_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t capacity_ = 0;
  std::size_t running_ = 0;  // jobs a thread has taken and not finished
  bool stopping_ = false;
};

class HttpSession;

// What Server::Impl::CloseSessions closes (HttpSession::CloseFromOutside).
constexpr int kIdle = 0;
constexpr int kWaiting = 1;
constexpr int kAll = 2;

}  // namespace

core::Result<std::pair<std::string, unsigned short>> SplitHostPort(std::string_view addr) {
  std::string host;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return core::Fail("address {}: missing ']' in address", addr);
    host = std::string(addr.substr(1, close - 1));
    auto rest = addr.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return core::Fail("address {}: missing port in address", addr);
    port = rest.substr(1);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return core::Fail("address {}: missing port in address", addr);
    host = std::string(addr.substr(0, colon));
    if (host.find(':') != std::string::npos) return core::Fail("address {}: too many colons in address", addr);
    port = addr.substr(colon + 1);
  }
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value > 65535) {
    return core::Fail("address {}: invalid port", addr);
  }
  return std::pair{host, static_cast<unsigned short>(value)};
}

struct Server::Impl {
  Handler handler;
  ServerOptions opts;
  std::shared_ptr<ws::IoLoop> loop = ws::NewIoLoop();
  std::optional<tcp::acceptor> acceptor{std::in_place, asio::make_strand(loop->ioc)};
  std::optional<asio::steady_timer> retry_timer;
  std::string bound;
  WorkerPool workers;
  WorkerPool slow_workers;
  // Every request's context descends from `base`; the slow ones' from `slow`, cancelled as soon as
  // a shutdown begins.
  core::Context base = core::Context::Background();
  core::Context::CancelFunc cancel_base = [] {};
  core::Context slow = core::Context::Background();
  core::Context::CancelFunc cancel_slow = [] {};

  std::mutex mu;
  std::condition_variable cv;
  std::list<std::weak_ptr<HttpSession>> conns;  // guarded by mu
  // Connections that hold a place under max_connections: a connection chosen to make room gives its
  // place up at once, while it is still being closed. Guarded by mu.
  std::size_t places = 0;
  std::atomic<bool> shutting_down{false};
  bool serving = false;                // guarded by mu
  std::optional<error_code> failure;   // guarded by mu
  std::atomic<std::size_t> body_in_flight{0};
  std::atomic<std::size_t> upgraded{0};

  void DoAccept();
  void OnAccept(const error_code& ec, tcp::socket sock);
  void Admit(tcp::socket sock);
  void Failed(const error_code& ec) {
    {
      std::lock_guard lk(mu);
      if (!failure) failure = ec;
    }
    cv.notify_all();
  }
  void StopAccepting() {
    {
      std::lock_guard lk(mu);  // so that Serve's wait cannot miss the change
      shutting_down.store(true);
    }
    cv.notify_all();
    if (!acceptor) return;
    bool running;
    {
      std::lock_guard lk(mu);
      running = serving;
    }
    if (!running) {
      error_code ignored;
      acceptor->close(ignored);
      return;
    }
    asio::dispatch(acceptor->get_executor(), [this] {
      error_code ignored;
      if (acceptor) acceptor->close(ignored);
      if (retry_timer) retry_timer->cancel();
    });
  }
  void CloseSessions(int which);

  bool ReserveBody(std::size_t n) {
    auto cur = body_in_flight.load();
    do {
      if (n > opts.body_budget || cur > opts.body_budget - n) return false;
    } while (!body_in_flight.compare_exchange_weak(cur, cur + n));
    return true;
  }
  void ReleaseBody(std::size_t n) { body_in_flight.fetch_sub(n); }

  // One place among the upgraded connections, held by the WebSocket session for its life.
  std::shared_ptr<void> TakeUpgradeSlot() {
    auto cur = upgraded.load();
    do {
      if (cur >= opts.max_upgraded) return nullptr;
    } while (!upgraded.compare_exchange_weak(cur, cur + 1));
    auto* counter = &upgraded;
    try {
      return std::shared_ptr<void>(counter, [](std::atomic<std::size_t>* c) { c->fetch_sub(1); });
    } catch (...) {
      counter->fetch_sub(1);
      return nullptr;
    }
  }
};

namespace {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // A session waits on its peer from the moment it is accepted, so it may make room at once.
  HttpSession(Server::Impl* srv, tcp::socket sock, std::string remote)
      : srv_(srv), stream_(std::move(sock)), remote_(std::move(remote)) {
    Waiting(true);
  }
  ~HttpSession() {
    ReleaseReservation();
    std::lock_guard lk(srv_->mu);
    if (registered_) {
      srv_->conns.erase(pos_);
      if (!evicted_) --srv_->places;
    }
    srv_->cv.notify_all();
  }

  // Under srv->mu.
  void Register(std::list<std::weak_ptr<HttpSession>>::iterator pos) {
    pos_ = pos;
    registered_ = true;
    ++srv_->places;
  }
  // Under srv->mu: whether the session may still be chosen to make room, and choosing it. A
  // session gives its place up when chosen, or when it closes on its own.
  bool Evictable() const { return !evicted_; }
  void Evict() {
    if (evicted_) return;
    evicted_ = true;
    --srv_->places;
  }
  void GiveUpPlace() {
    std::lock_guard lk(srv_->mu);
    Evict();
  }
  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
  }
  // Since when the session waits on its peer (a head, a body, the tail of a body it will not read):
  // at the cap the one waiting longest makes room; a stalled client never locks others out.
  std::optional<SteadyClock::time_point> WaitingSince() const {
    auto ns = waiting_since_.load();
    if (ns == 0) return std::nullopt;
    return SteadyClock::time_point(SteadyClock::duration(ns));
  }
  // Closes the connection from another thread: kIdle only while it waits for a request head (or
  // lingers after its answer), kWaiting while it waits on the peer at all, kAll whatever it does.
  // A session chosen to make room (kWaiting) that got busy meanwhile finishes its request and
  // closes after the answer instead of keeping the connection.
  void CloseFromOutside(int which) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), which] {
      if (which == kIdle && !self->reading_head_ && !self->lingering_) return;
      if (which == kWaiting && !self->reading_head_ && !self->reading_body_ && !self->lingering_) {
        self->close_after_answer_ = true;
        return;
      }
      std::lock_guard lk(self->fd_mu_);
      if (self->taken_) return;
      self->closed_ = true;
      error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      self->stream_.socket().close(ignored);
    });
  }

 private:
  void ReadHead();
  void OnHead(const error_code& ec);
  void ReadBody();
  void OnBody(const error_code& ec);
  void Dispatch();
  void RunHandler();
  void WriteAnswer();
  void OnWritten(const error_code& ec);
  void Answer(int status, std::string_view text, std::string_view type = "text/plain; charset=utf-8");
  void Close();
  void Linger();
  std::optional<Request::Taken> Take();
  void ReleaseReservation() {
    if (reserved_ > 0) srv_->ReleaseBody(std::exchange(reserved_, 0));
  }

  Server::Impl* srv_;
  beast::tcp_stream stream_;
  std::string remote_;
  // Room for the largest head and a read's worth past it: a client cannot make it grow further.
  beast::flat_buffer buf_{kHeaderLimit + 64 * 1024};
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request req_;
  ResponseWriter w_;
  bhttp::response<bhttp::string_body> res_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> head_sr_;
  bool keep_alive_ = false;
  bool close_after_answer_ = false;
  bool slow_ = false;    // the request runs on the slow share
  bool linger_ = false;  // the peer's body was left unread
  bool reading_head_ = false;
  bool reading_body_ = false;
  bool lingering_ = false;
  std::size_t reserved_ = 0;
  std::atomic<std::int64_t> waiting_since_{0};
  void Waiting(bool on) { waiting_since_.store(on ? SteadyClock::now().time_since_epoch().count() : 0); }
  std::array<char, 4096> drain_{};
  std::size_t drained_ = 0;

  std::mutex fd_mu_;  // taken_ and closed_: the worker's take-over against a close from outside
  bool taken_ = false;
  bool closed_ = false;

  bool evicted_ = false;  // no longer holds a place; guarded by srv_->mu
  std::list<std::weak_ptr<HttpSession>>::iterator pos_;
  bool registered_ = false;
};

void HttpSession::ReadHead() {
  if (srv_->shutting_down.load()) return Close();
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // The head's announced length is judged against the route's limit once the head is in.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  reading_head_ = true;
  Waiting(true);
  stream_.expires_after(srv_->opts.header_timeout);
  bhttp::async_read_header(stream_, buf_, *parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
    self->OnHead(ec);
  });
}

void HttpSession::OnHead(const error_code& ec) {
  reading_head_ = false;
  Waiting(false);
  if (ec) {
    if (ec == bhttp::error::header_limit) return Answer(431, "431 Request Header Fields Too Large");
    if (ec == bhttp::error::body_limit) return Answer(413, "413 Request Entity Too Large");
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || !stream_.socket().is_open() || buf_.size() == 0) {
      return Close();
    }
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
      return Answer(400, "400 Bad Request");
    }
    return Close();
  }
  auto& head = parser_->get();
  req_ = Request{};
  w_ = ResponseWriter{};
  req_.method = std::string(head.method_string());
  req_.target = std::string(head.target());
  std::string_view target = req_.target;
  if (target.starts_with("http://") || target.starts_with("https://")) {
    auto after = target.find("://") + 3;
    auto slash = target.find('/', after);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto qpos = target.find('?');
  auto raw_path = target.substr(0, qpos);
  if (qpos != std::string_view::npos) req_.query = std::string(target.substr(qpos + 1));
  auto path = PathUnescape(raw_path);
  if (!path || path->empty() || path->front() != '/') {
    if (req_.method == "OPTIONS" && raw_path == "*") {
      path = std::string("*");
    } else {
      return Answer(400, "400 Bad Request");
    }
  }
  req_.path = std::move(*path);
  for (const auto& f : head) req_.headers.Add(f.name_string(), f.value());
  req_.remote_addr = remote_;
  keep_alive_ = head.keep_alive();
  slow_ = false;
  if (srv_->opts.slow) {
    try {
      slow_ = srv_->opts.slow(req_);
    } catch (...) {
      slow_ = false;
    }
  }

  if (parser_->is_done()) return Dispatch();  // no body

  std::optional<std::size_t> limit = srv_->opts.max_body_bytes;
  if (srv_->opts.body_limit) {
    try {
      limit = srv_->opts.body_limit(req_);
    } catch (...) {
      limit = std::nullopt;
    }
    if (limit) limit = std::min(*limit, srv_->opts.max_body_bytes);
  }
  if (!limit) {
    // The answer does not depend on the body (no such route, a refused key): the handler gets the
    // head only, and the connection ends after the answer instead of reading what it sends.
    keep_alive_ = false;
    linger_ = true;
    return Dispatch();
  }
  auto len = parser_->content_length();
  if (len && *len > *limit) return Answer(413, "413 Request Entity Too Large");
  std::size_t reserve = len ? static_cast<std::size_t>(*len) : *limit;
  if (!srv_->ReserveBody(reserve)) return Answer(503, "503 Service Unavailable");
  reserved_ = reserve;
  parser_->body_limit(*limit);
  if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(srv_->opts.io_timeout);
    asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return self->Close();
      self->ReadBody();
    });
    return;
  }
  ReadBody();
}

void HttpSession::ReadBody() {
  reading_body_ = true;
  Waiting(true);
  stream_.expires_after(srv_->opts.io_timeout);
  bhttp::async_read(stream_, buf_, *parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
    self->OnBody(ec);
  });
}

void HttpSession::OnBody(const error_code& ec) {
  reading_body_ = false;
  Waiting(false);
  if (ec) {
    ReleaseReservation();
    if (ec == bhttp::error::body_limit) return Answer(413, "413 Request Entity Too Large");
    return Close();
  }
  req_.body = std::move(parser_->get().body());
  Dispatch();
}

void HttpSession::Dispatch() {
  stream_.expires_never();
  std::weak_ptr<HttpSession> weak = weak_from_this();
  req_.take_connection = [weak]() -> std::optional<Request::Taken> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return self->Take();
  };
  req_.ctx = slow_ ? srv_->slow : srv_->base;
  bool posted = false;
  try {
    auto& pool = slow_ ? srv_->slow_workers : srv_->workers;
    posted = pool.Post([self = shared_from_this()] { self->RunHandler(); });
  } catch (...) {
    posted = false;
  }
  if (!posted) {
    ReleaseReservation();
    if (slow_) return Answer(503, srv_->opts.slow_busy_body, "application/json");
    Answer(503, "503 Service Unavailable");
  }
}

// On a worker thread. The strand has nothing pending for this session meanwhile.
void HttpSession::RunHandler() {
  try {
    srv_->handler(w_, req_);
  } catch (...) {
    if (!w_.Wrote() && !w_.Taken()) w_.WriteHeader(500);
  }
  req_.take_connection = nullptr;
  std::string().swap(req_.body);
  ReleaseReservation();
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    {
      std::lock_guard lk(self->fd_mu_);
      if (self->taken_) return;  // the socket belongs to the new owner
      if (self->closed_) return self->Close();
    }
    self->WriteAnswer();
  });
}

std::optional<Request::Taken> HttpSession::Take() {
  std::lock_guard lk(fd_mu_);
  if (taken_ || closed_ || !srv_->loop) return std::nullopt;
  auto slot = srv_->TakeUpgradeSlot();
  if (!slot) return std::nullopt;
  std::string leftover(static_cast<const char*>(buf_.data().data()), buf_.size());
  error_code ec;
  int fd = stream_.socket().release(ec);
  if (ec) return std::nullopt;
  taken_ = true;
  return Request::Taken(fd, std::move(leftover), srv_->loop, std::move(slot));
}

void HttpSession::WriteAnswer() {
  int status = w_.Status() == 0 ? 200 : w_.Status();
  res_ = bhttp::response<bhttp::string_body>{static_cast<bhttp::status>(status), 11};
  bool has_type = false;
  for (const auto& [k, v] : w_.Header().Fields()) {
    if (core::EqualFoldASCII(k, "Content-Length") || core::EqualFoldASCII(k, "Connection") ||
        core::EqualFoldASCII(k, "Transfer-Encoding")) {
      continue;
    }
    if (core::EqualFoldASCII(k, "Content-Type")) has_type = true;
    res_.insert(k, v);
  }
  bool bodyless = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!has_type && !w_.Body().empty() && !bodyless) res_.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  keep_alive_ = keep_alive_ && !srv_->shutting_down.load() && !close_after_answer_;
  res_.keep_alive(keep_alive_);
  if (!bodyless) {
    res_.body() = w_.Body();
    res_.prepare_payload();
  }
  w_ = ResponseWriter{};
  stream_.expires_after(srv_->opts.io_timeout);
  if (req_.method == "HEAD") {
    res_.content_length(res_.body().size());
    head_sr_.emplace(res_);
    bhttp::async_write_header(stream_, *head_sr_, [self = shared_from_this()](const error_code& ec, std::size_t) {
      self->head_sr_.reset();
      self->OnWritten(ec);
    });
    return;
  }
  bhttp::async_write(stream_, res_, [self = shared_from_this()](const error_code& ec, std::size_t) {
    self->OnWritten(ec);
  });
}

void HttpSession::OnWritten(const error_code& ec) {
  res_ = {};
  if (ec) return Close();
  if (!keep_alive_) return Close();
  ReadHead();
}

void HttpSession::Answer(int status, std::string_view text, std::string_view type) {
  res_ = bhttp::response<bhttp::string_body>{static_cast<bhttp::status>(status), 11};
  res_.set(bhttp::field::content_type, type);
  res_.keep_alive(false);
  res_.body() = std::string(text);
  res_.prepare_payload();
  keep_alive_ = false;
  linger_ = true;
  stream_.expires_after(srv_->opts.io_timeout);
  bhttp::async_write(stream_, res_, [self = shared_from_this()](const error_code&, std::size_t) { self->Close(); });
}

void HttpSession::Close() {
  GiveUpPlace();
  error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (linger_ && !ec && stream_.socket().is_open()) {
    linger_ = false;
    lingering_ = true;
    Waiting(true);
    stream_.expires_after(kLingerTime);
    return Linger();
  }
  stream_.close();
}

void HttpSession::Linger() {
  stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ >= kLingerBytes) return self->stream_.close();
    self->Linger();
  });
}

}  // namespace

void Server::Impl::CloseSessions(int which) {
  std::vector<std::shared_ptr<HttpSession>> live;
  {
    std::lock_guard lk(mu);
    for (const auto& weak : conns) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (const auto& s : live) s->CloseFromOutside(which);
}

void Server::Impl::DoAccept() {
  try {
    acceptor->async_accept(asio::make_strand(loop->ioc), [this](const error_code& ec, tcp::socket sock) {
      OnAccept(ec, std::move(sock));
    });
  } catch (const std::exception& e) {
    Log().Error("falha ao aceitar conexões", {{"err", std::string(e.what())}});
    Failed(asio::error::no_memory);
  }
}

void Server::Impl::OnAccept(const error_code& ec, tcp::socket sock) {
  if (ec) {
    if (ec == asio::error::operation_aborted || shutting_down.load()) return;
    // Descriptor exhaustion and peers that left before the accept are passing states: wait a
    // little (on a timer, the loop goes on) and accept again.
    if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
        ec.value() == ENFILE || ec == asio::error::connection_reset) {
      try {
        if (!retry_timer) retry_timer.emplace(acceptor->get_executor());
        retry_timer->expires_after(kAcceptRetry);
        retry_timer->async_wait([this](const error_code& tec) {
          if (!tec && !shutting_down.load()) DoAccept();
        });
      } catch (const std::exception&) {
        Failed(ec);
      }
      return;
    }
    Failed(ec);
    return;
  }
  try {
    Admit(std::move(sock));
  } catch (const std::exception& e) {
    Log().Warn("conexão HTTP recusada", {{"err", std::string(e.what())}});
  }
  if (!shutting_down.load()) DoAccept();
}

void Server::Impl::Admit(tcp::socket sock) {
  error_code ec;
  auto peer = sock.remote_endpoint(ec);
  if (ec) return;  // gone already
  if (!opts.allow_remote_peers && !IsLoopback(peer.address())) {
    Refuse(sock, "403 Forbidden");
    return;
  }
  std::shared_ptr<HttpSession> victim;
  std::shared_ptr<HttpSession> session;
  // Sessions looked at under the lock are let go after it: a session's last owner runs its
  // destructor, which takes the lock itself.
  std::vector<std::shared_ptr<HttpSession>> seen;
  {
    std::lock_guard lk(mu);
    if (shutting_down.load()) {
      sock.close(ec);
      return;
    }
    if (places >= opts.max_connections) {
      // At the cap the connection that has waited longest on its peer makes room; when every
      // connection is busy the newcomer is turned away.
      std::optional<SteadyClock::time_point> oldest;
      for (const auto& weak : conns) {
        auto s = weak.lock();
        if (!s || !s->Evictable()) continue;
        auto since = s->WaitingSince();
        if (since && (!oldest || *since < *oldest)) {
          oldest = since;
          victim = s;
        }
        seen.push_back(std::move(s));
      }
      if (!victim) {
        Refuse(sock, "503 Service Unavailable");
        return;
      }
      victim->Evict();
    }
    session = std::make_shared<HttpSession>(this, std::move(sock), FormatEndpoint(peer));
    conns.push_front(session);
    session->Register(conns.begin());
  }
  if (victim) victim->CloseFromOutside(kWaiting);
  session->Start();
}

Server::Server(Handler handler, ServerOptions opts) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->opts = std::move(opts);
  auto [base, cancel_base] = core::WithCancel(core::Context::Background());
  auto [slow, cancel_slow] = core::WithCancel(base);
  impl_->base = base;
  impl_->cancel_base = cancel_base;
  impl_->slow = slow;
  impl_->cancel_slow = cancel_slow;
}

Server::~Server() {
  Close();
  impl_->workers.Stop();
  impl_->slow_workers.Stop();
  ws::StopIoLoop(*impl_->loop);
  // Sessions still pending on the loop go with it, before the state they point at.
  impl_->retry_timer.reset();
  impl_->acceptor.reset();
  impl_->loop.reset();
}

core::Result<void> Server::Listen(std::string_view addr) {
  auto hp = SplitHostPort(addr);
  if (!hp) return core::Fail(hp.error());
  error_code ec;
  asio::ip::address ip;
  if (hp->first.empty()) {
    ip = asio::ip::address_v4::any();
  } else if (hp->first == "localhost") {
    ip = asio::ip::address_v4::loopback();
  } else {
    ip = asio::ip::make_address(hp->first, ec);
    if (ec) return core::Fail("listen tcp {}: lookup {}: invalid address", addr, hp->first);
  }
  tcp::endpoint ep(ip, hp->second);
  auto& a = *impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    a.close(ignored);
    return core::Fail("listen tcp {}: {}", addr, ec.message());
  }
  auto local = a.local_endpoint(ec);
  if (local.address().is_v6()) impl_->bound = "[" + local.address().to_string() + "]:" + std::to_string(local.port());
  else impl_->bound = local.address().to_string() + ":" + std::to_string(local.port());
  return {};
}

std::string Server::Addr() const { return impl_->bound; }

core::Result<void> Server::Serve() {
  auto* self = impl_.get();
  try {
    {
      std::lock_guard lk(self->mu);
      if (self->shutting_down.load()) return core::Fail(ErrServerClosed);
      self->serving = true;
    }
    if (!self->acceptor || !self->acceptor->is_open()) {
      if (self->shutting_down.load()) return core::Fail(ErrServerClosed);
      return core::Fail("http: serve without a listener");
    }
    // Enough queued jobs for every connection to have one request waiting.
    if (auto r = self->workers.Start(self->opts.workers, self->opts.max_connections + 1); !r) return r;
    if (self->opts.slow) {
      if (auto r = self->slow_workers.Start(self->opts.slow_workers, 0); !r) return r;
    }
    if (auto r = ws::StartIoLoop(*self->loop, self->opts.loop_threads); !r) return r;
    asio::dispatch(self->acceptor->get_executor(), [self] { self->DoAccept(); });

    std::unique_lock lk(self->mu);
    self->cv.wait(lk, [&] { return self->shutting_down.load() || self->failure.has_value(); });
    if (self->failure && !self->shutting_down.load()) {
      return core::Fail("accept tcp {}: {}", self->bound, self->failure->message());
    }
    return core::Fail(ErrServerClosed);
  } catch (const std::exception& e) {
    return core::Fail("http: serve: {}", e.what());
  }
}

core::Result<void> Server::Shutdown(const core::Context& ctx) {
  auto* self = impl_.get();
  self->StopAccepting();
  self->cancel_slow();
  self->CloseSessions(kIdle);

  std::unique_lock lk(self->mu);
  for (;;) {
    if (self->conns.empty()) return {};
    auto remaining = ctx.Remaining();
    if (ctx.Done()) break;
    auto step = std::chrono::milliseconds(50);
    if (remaining && *remaining < step) step = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining);
    self->cv.wait_for(lk, step);
    lk.unlock();
    self->CloseSessions(kIdle);  // connections that went idle after answering
    lk.lock();
  }
  lk.unlock();
  self->cancel_base();
  self->CloseSessions(kAll);
  return core::Fail(ctx.Err().value_or(core::ErrDeadlineExceeded));
}

void Server::Close() {
  auto* self = impl_.get();
  if (!self) return;
  self->StopAccepting();
  self->cancel_base();
  self->CloseSessions(kAll);
}

}  // namespace quintaro::httpapi
