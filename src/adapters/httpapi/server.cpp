// The only translation unit of the local API that speaks HTTP on the wire (Beast). Each accepted
// connection gets a thread of its own with a private io_context: reads and writes are started as
// asynchronous operations and driven by running that context, which gives every step a timer
// without a shared event loop. Handlers run on the connection's thread and may block.
#include "adapters/httpapi/server.hpp"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace quintaro::httpapi {

const core::Error ErrServerClosed("http: Server closed");

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Conn {
  asio::io_context ioc{1};
  tcp::socket sock{ioc};
  // True while the connection waits for the first byte of its next request.
  std::atomic<bool> idle{true};
  bool closed = false;  // touched only on the connection's thread

  void CloseSocket() {
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    sock.close(ignored);
    closed = true;
  }
};

// Runs one asynchronous operation on the connection's context with a time limit: when the timer
// fires first the socket is closed, which ends the operation with an error.
template <class Start>
error_code RunWithTimeout(Conn& c, std::chrono::milliseconds limit, Start start) {
  error_code result = asio::error::would_block;
  asio::steady_timer timer(c.ioc);
  timer.expires_after(limit);
  timer.async_wait([&](const error_code& ec) {
    if (!ec) {
      error_code ignored;
      c.sock.close(ignored);
    }
  });
  start([&](const error_code& ec, std::size_t) {
    result = ec;
    timer.cancel();
  });
  c.ioc.restart();
  c.ioc.run();
  return result;
}

std::string RemoteAddr(const tcp::socket& s) {
  error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return "";
  auto addr = ep.address();
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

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

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Handler handler;
  ServerOptions opts;
  asio::io_context accept_ioc{1};
  tcp::acceptor acceptor{accept_ioc};
  std::string bound;

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Conn>> conns;
  std::atomic<bool> shutting_down{false};
  bool serving = false;  // guarded by mu

  void CloseListener() {
    error_code ignored;
    acceptor.close(ignored);
  }

  // The listener belongs to the accept loop while Serve runs; before that it is closed here.
  void StopAccepting() {
    std::lock_guard lk(mu);
    shutting_down.store(true);
    if (serving) {
      std::weak_ptr<Impl> weak = weak_from_this();
      asio::post(accept_ioc, [weak] {
        if (auto self = weak.lock()) self->CloseListener();
      });
    } else {
      CloseListener();
    }
  }

  void CloseConns(bool idle_only) {
    std::lock_guard lk(mu);
    for (const auto& c : conns) {
      std::weak_ptr<Conn> weak = c;
      asio::post(c->ioc, [weak, idle_only] {
        auto conn = weak.lock();
        if (!conn) return;
        if (!idle_only || conn->idle.load()) {
          error_code ignored;
          conn->sock.close(ignored);
        }
      });
    }
  }

  void Forget(const std::shared_ptr<Conn>& c) {
    std::lock_guard lk(mu);
    conns.erase(c);
    cv.notify_all();
  }

  void ServeConn(const std::shared_ptr<Conn>& c);
  bool WriteResponse(Conn& c, const Request& req, ResponseWriter& w, bool keep_alive);
  void WriteSimple(Conn& c, int status, std::string_view body);
};

void Server::Impl::WriteSimple(Conn& c, int status, std::string_view body) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::connection, "close");
  res.body() = std::string(body);
  res.prepare_payload();
  RunWithTimeout(c, opts.io_timeout, [&](auto done) { bhttp::async_write(c.sock, res, done); });
}

bool Server::Impl::WriteResponse(Conn& c, const Request& req, ResponseWriter& w, bool keep_alive) {
  int status = w.Status() == 0 ? 200 : w.Status();
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), 11};
  bool has_type = false;
  for (const auto& [k, v] : w.Header().Fields()) {
    if (core::EqualFoldASCII(k, "Content-Length") || core::EqualFoldASCII(k, "Connection") || core::EqualFoldASCII(k, "Transfer-Encoding")) continue;
    if (core::EqualFoldASCII(k, "Content-Type")) has_type = true;
    res.insert(k, v);
  }
  bool bodyless = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!has_type && !w.Body().empty() && !bodyless) res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(keep_alive);
  if (!bodyless) {
    res.body() = w.Body();
    res.prepare_payload();
  }
  error_code ec;
  if (req.method == "HEAD") {
    res.content_length(w.Body().size());
    bhttp::response_serializer<bhttp::string_body> sr{res};
    ec = RunWithTimeout(c, opts.io_timeout, [&](auto done) { bhttp::async_write_header(c.sock, sr, done); });
  } else {
    ec = RunWithTimeout(c, opts.io_timeout, [&](auto done) { bhttp::async_write(c.sock, res, done); });
  }
  return !ec;
}

void Server::Impl::ServeConn(const std::shared_ptr<Conn>& c) {
  beast::flat_buffer buf;
  for (;;) {
    if (shutting_down.load()) break;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(opts.max_body_bytes);

    c->idle.store(true);
    error_code ec = RunWithTimeout(*c, opts.header_timeout, [&](auto done) {
      bhttp::async_read_header(c->sock, buf, parser, done);
    });
    c->idle.store(false);
    if (ec) {
      if (ec == bhttp::error::header_limit) WriteSimple(*c, 431, "431 Request Header Fields Too Large");
      else if (ec == bhttp::error::body_limit) WriteSimple(*c, 413, "413 Request Entity Too Large");
      else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof && !c->closed && c->sock.is_open() &&
               buf.size() > 0) {
        WriteSimple(*c, 400, "400 Bad Request");
      }
      break;
    }

    auto& head = parser.get();
    if (auto len = parser.content_length(); len && *len > opts.max_body_bytes) {
      WriteSimple(*c, 413, "413 Request Entity Too Large");
      break;
    }
    if (!parser.is_done()) {
      if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
        bhttp::response<bhttp::empty_body> cont{bhttp::status::continue_, 11};
        RunWithTimeout(*c, opts.io_timeout, [&](auto done) { bhttp::async_write(c->sock, cont, done); });
      }
      ec = RunWithTimeout(*c, opts.io_timeout, [&](auto done) { bhttp::async_read(c->sock, buf, parser, done); });
      if (ec) {
        if (ec == bhttp::error::body_limit) WriteSimple(*c, 413, "413 Request Entity Too Large");
        break;
      }
    }

    Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    std::string_view target = req.target;
    if (target.starts_with("http://") || target.starts_with("https://")) {
      auto after = target.find("://") + 3;
      auto slash = target.find('/', after);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    auto qpos = target.find('?');
    auto raw_path = target.substr(0, qpos);
    if (qpos != std::string_view::npos) req.query = std::string(target.substr(qpos + 1));
    auto path = PathUnescape(raw_path);
    if (!path || path->empty() || path->front() != '/') {
      if (req.method == "OPTIONS" && raw_path == "*") {
        path = std::string("*");
      } else {
        WriteSimple(*c, 400, "400 Bad Request");
        break;
      }
    }
    req.path = std::move(*path);
    for (const auto& f : head) req.headers.Add(f.name_string(), f.value());
    req.body = std::move(parser.get().body());
    req.remote_addr = RemoteAddr(c->sock);
    bool keep_alive = parser.get().keep_alive();

    bool taken = false;
    req.take_connection = [&]() -> std::optional<Request::Taken> {
      if (taken) return std::nullopt;
      error_code rec;
      Request::Taken t;
      t.leftover.assign(static_cast<const char*>(buf.data().data()), buf.size());
      t.fd = c->sock.release(rec);
      if (rec) return std::nullopt;
      taken = true;
      return t;
    };

    ResponseWriter w;
    try {
      handler(w, req);
    } catch (const std::exception&) {
      if (!w.Wrote()) w.WriteHeader(500);
    } catch (...) {
      if (!w.Wrote()) w.WriteHeader(500);
    }
    if (taken) return;  // the socket belongs to the new owner now

    keep_alive = keep_alive && !shutting_down.load();
    if (!WriteResponse(*c, req, w, keep_alive)) break;
    if (!keep_alive) break;
  }
  c->CloseSocket();
}

Server::Server(Handler handler, ServerOptions opts) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->opts = opts;
}

Server::~Server() { Close(); }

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
  auto& a = impl_->acceptor;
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
  auto self = impl_;
  {
    std::lock_guard lk(self->mu);
    if (self->shutting_down.load()) return core::Fail(ErrServerClosed);
    self->serving = true;
  }
  if (!self->acceptor.is_open()) {
    if (self->shutting_down.load()) return core::Fail(ErrServerClosed);
    return core::Fail("http: serve without a listener");
  }
  error_code failure;
  std::function<void()> accept_next;
  accept_next = [&] {
    auto conn = std::make_shared<Conn>();
    self->acceptor.async_accept(conn->sock, [&, conn](const error_code& ec) {
      if (ec) {
        if (ec == asio::error::operation_aborted || self->shutting_down.load()) return;
        // Transient failures (descriptor exhaustion, a peer that reset before accept) must not
        // end the server: pause briefly and go on.
        if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
            ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          accept_next();
          return;
        }
        failure = ec;
        return;
      }
      {
        std::lock_guard lk(self->mu);
        if (self->shutting_down.load()) {
          error_code ignored;
          conn->sock.close(ignored);
          return;
        }
        self->conns.insert(conn);
      }
      std::thread([self, conn] {
        self->ServeConn(conn);
        self->Forget(conn);
      }).detach();
      accept_next();
    });
  };
  asio::post(self->accept_ioc, accept_next);
  self->accept_ioc.run();
  if (self->shutting_down.load()) return core::Fail(ErrServerClosed);
  if (failure) return core::Fail("accept tcp {}: {}", self->bound, failure.message());
  return core::Fail(ErrServerClosed);
}

core::Result<void> Server::Shutdown(const core::Context& ctx) {
  auto self = impl_;
  self->shutting_down.store(true);
  self->StopAccepting();
  self->CloseConns(true);

  std::unique_lock lk(self->mu);
  for (;;) {
    if (self->conns.empty()) return {};
    auto remaining = ctx.Remaining();
    if (ctx.Done()) break;
    auto step = std::chrono::milliseconds(50);
    if (remaining && *remaining < step) step = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining);
    self->cv.wait_for(lk, step);
    lk.unlock();
    self->CloseConns(true);  // connections that went idle after answering
    lk.lock();
  }
  lk.unlock();
  self->CloseConns(false);
  return core::Fail(ctx.Err().value_or(core::ErrDeadlineExceeded));
}

void Server::Close() {
  auto self = impl_;
  if (!self) return;
  self->shutting_down.store(true);
  self->StopAccepting();
  self->CloseConns(false);
}

}  // namespace quintaro::httpapi
