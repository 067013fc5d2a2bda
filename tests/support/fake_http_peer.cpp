/*
 * Serves scripted HTTP answers on a loopback port and keeps a copy of each request it reads. One
 * thread accepts connections and hands each to a thread of its own, which reads a request, records
 * it, calls the observer, picks an answer and writes it, over and over until the connection ends.
 * The public methods mostly edit or copy the shared state under one mutex, while observers and
 * handlers run with that mutex released. Stopping raises a flag, shuts the sockets down to wake
 * blocked threads, then joins the accept thread before the connection threads.
 */
#include "support/fake_http_peer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace quintaro::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A request body over 64 MiB makes the read fail, which ends the connection with the request
// neither recorded nor answered.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

// The On and OnPrefix setters clear `answer` when they set `handler` and the reverse, so at most
// one of the two is present beside the queue.
struct Route {
  std::string method;
  std::string target;
  bool prefix = false;
  std::deque<Answer> queue;
  std::optional<Answer> answer;
  Handler handler;

  bool Matches(const RecordedRequest& r) const {
    if (method != "*" && method != r.method) return false;
    return prefix ? r.target.starts_with(target) : r.target == target;
  }
  // A drained route stays in the list, so queueing to it again brings it back into play at its old
  // position.
  bool Exhausted() const { return queue.empty() && !answer && !handler; }
};

// Shared by the `conns` list and the connection's thread. The socket itself moves into that
// thread, so `fd` is what lets Stop reach it.
struct Conn {
  std::thread thread;
  int fd = -1;  // guarded by State::mu; -1 once the connection's thread has closed the socket
  std::atomic<bool> done{false};
};

}  // namespace

// `mu` guards the scripted and recorded state. `port` needs no lock because it is written before
// the accept thread starts and not changed afterwards.
struct FakeHttpPeer::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;  // new request, or stopping
  std::vector<Route> routes;
  std::optional<Answer> fallback;
  Handler fallback_handler;
  std::function<void(const RecordedRequest&)> observer;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  bool stopping = false;
  bool stopped = false;

  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread accept_thread;
  std::list<std::shared_ptr<Conn>> conns;

  // Call with `mu` held and drop the reference before unlocking, since a later push_back may move
  // the routes. Method, target and kind together identify a route, so Queue and On for the same
  // target share one.
  Route& RouteFor(std::string_view method, std::string_view target, bool prefix) {
    for (auto& r : routes) {
      if (r.method == method && r.target == target && r.prefix == prefix) return r;
    }
    routes.push_back(Route{.method = std::string(method), .target = std::string(target), .prefix = prefix});
    return routes.back();
  }

  // Under mu. Either an answer or a handler to call outside the lock.
  std::pair<std::optional<Answer>, Handler> Choose(const RecordedRequest& req) {
    // The first usable exact route wins, so between "*" and "GET" on the same target the one
    // registered earlier answers.
    Route* best = nullptr;
    for (auto& r : routes) {
      if (r.prefix || r.Exhausted() || !r.Matches(req)) continue;
      best = &r;
      break;
    }
    if (!best) {
      for (auto& r : routes) {
        if (!r.prefix || r.Exhausted() || !r.Matches(req)) continue;
        // For "/orders/42" the prefix "/orders/" (8 characters) beats "/orders" (7). The strict
        // comparison leaves ties with the earlier route.
        if (!best || r.target.size() > best->target.size()) best = &r;
      }
    }
    if (best) {
      if (!best->queue.empty()) {
        // Taken out under `mu`, so two connections cannot receive the same one-shot answer.
        Answer a = std::move(best->queue.front());
        best->queue.pop_front();
        return {std::move(a), nullptr};
      }
      if (best->handler) return {std::nullopt, best->handler};
      // The route was not exhausted, and its queue and handler are both empty, so `answer` must
      // hold a value here.
      return {*best->answer, nullptr};
    }
    if (fallback_handler) return {std::nullopt, fallback_handler};
    if (fallback) return {*fallback, nullptr};
    return {Answer::Status(404), nullptr};
  }

  void AcceptLoop() {
    for (;;) {
      tcp::socket sock(ioc);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      std::lock_guard lock(mu);
      // Checked under the mutex Stop uses to set it: either Stop finds the new connection in
      // `conns`, or this loop sees the flag and the socket closes as it goes out of scope.
      if (stopping) return;
      if (ec) continue;
      // Threads of finished connections are joined here, so a long test does not pile them up.
      for (auto it = conns.begin(); it != conns.end();) {
        // `done` is set in the thread's last step under `mu`. Seeing it while holding `mu` means
        // the thread no longer needs the lock, so joining here cannot deadlock.
        if ((*it)->done.load()) {
          (*it)->thread.join();
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
      auto conn = std::make_shared<Conn>();
      conn->fd = sock.native_handle();
      const std::size_t index = ++connections;
      // `mu` is still held, so even a connection that ends at once waits below before setting
      // `done`, by which time it is in `conns`.
      conn->thread = std::thread([this, conn, index, s = std::move(sock)]() mutable {
        Serve(s, index);
        // Closing the socket and clearing `fd` under one lock keeps Stop from shutting down a
        // descriptor number the system has since given to something else.
        std::lock_guard l(mu);
        boost::system::error_code ignored;
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
        conn->fd = -1;
        conn->done = true;
      });
      conns.push_back(std::move(conn));
    }
  }

  // Any return ends the connection; the calling thread closes the socket. `buf` outlives each
  // request because a read may already have taken in bytes of the next one.
  void Serve(tcp::socket& sock, std::size_t index) {
    beast::flat_buffer buf;
    for (;;) {
      boost::system::error_code ec;
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      http::read_header(sock, buf, parser, ec);
      if (ec) return;
      // The header is read on its own first because a client that sent this expectation may hold
      // its body back until it gets the interim reply.
      if (core::EqualFoldASCII(std::string(parser.get()[http::field::expect]), "100-continue")) {
        asio::write(sock, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        if (ec) return;
      }
      http::read(sock, buf, parser, ec);
      if (ec) return;
      const auto& req = parser.get();

      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& f : req) rec.headers.Add(f.name_string(), f.value());
      rec.body = req.body();
      rec.arrived = std::chrono::steady_clock::now();
      rec.connection = index;

      std::optional<Answer> answer;
      Handler handler;
      std::function<void(const RecordedRequest&)> observe;
      {
        std::lock_guard lock(mu);
        if (stopping) return;
        requests.push_back(rec);
        // Copied so that it can be called unlocked, even if OnRequest replaces it meanwhile.
        observe = observer;
      }
      // Outside the lock, so the observer may read the peer; before the answer, so whoever sees the
      // answer finds the call already noted.
      if (observe) observe(rec);
      {
        // The answer is chosen after the observer returns, so a route the observer scripts can
        // already serve this request.
        std::lock_guard lock(mu);
        std::tie(answer, handler) = Choose(rec);
      }
      // WaitFor promises only that a request is recorded: a call starting after the push_back
      // above can return before the answer is chosen.
      cv.notify_all();
      if (handler) {
        // An exception leaving a thread's function would end the whole process, so it becomes a
        // 500 the test can see.
        try {
          answer = handler(rec);
        } catch (const std::exception& e) {
          answer = Answer::Text(500, fmt::format("fake peer handler threw: {}", e.what()));
        }
      }

      // Comes before the drop and raw cases, so a delay applies to them too. Notifications for
      // other requests do not end the wait; only `stopping` or the time does.
      if (answer->delay.count() > 0) {
        std::unique_lock lock(mu);
        if (cv.wait_for(lock, answer->delay, [&] { return stopping; })) return;
      }
      if (answer->drop) return;
      if (answer->raw) {
        asio::write(sock, asio::buffer(*answer->raw), ec);
        return;
      }

      http::response<http::string_body> res;
      res.version(req.version());
      res.result(static_cast<unsigned>(answer->status));
      // insert() adds a field without replacing an earlier one of the same name, so repeated
      // headers survive.
      for (const auto& [k, v] : answer->headers.Fields()) res.insert(k, v);
      res.body() = std::move(answer->body);
      const bool keep = req.keep_alive() && !answer->close;
      res.keep_alive(keep);
      // A scripted length or transfer encoding is left as it stands; otherwise prepare_payload
      // derives the length from the body.
      if (!answer->headers.Has("Content-Length") && !answer->headers.Has("Transfer-Encoding")) {
        try {
          res.prepare_payload();
        } catch (const std::exception&) {
          res.body().clear();  // 1xx, 204 and 304 carry no body
          res.prepare_payload();
        }
      }
      http::write(sock, res, ec);
      if (ec || !keep) return;
    }
  }

  // Joins the serving threads, so it must not be called from a handler or observer. A repeated
  // call returns at once.
  void Stop() {
    {
      std::lock_guard lock(mu);
      if (stopped) return;
      stopped = stopping = true;
      // shutdown() wakes a thread blocked in accept() or recv() on the same socket.
      if (acceptor.is_open()) ::shutdown(acceptor.native_handle(), SHUT_RDWR);
      for (auto& c : conns) {
        if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
      }
    }
    // Wakes connection threads sitting out a delay. A WaitFor caller wakes too but goes on
    // waiting, as its condition looks only at the request count.
    cv.notify_all();
    if (accept_thread.joinable()) accept_thread.join();
    // No new connection can appear now that the accept loop has ended.
    for (auto& c : conns) {
      // Joined without `mu`, because each connection thread needs it to close its socket.
      if (c->thread.joinable()) c->thread.join();
    }
    conns.clear();
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
};

// Without a "?" find() gives npos, and substr then returns the whole target.
std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::Query() const {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

Answer Answer::Text(int status, std::string body) {
  Answer a{.status = status, .body = std::move(body)};
  a.headers.Set("Content-Type", "text/plain; charset=utf-8");
  return a;
}

Answer Answer::Json(int status, std::string body) {
  Answer a{.status = status, .body = std::move(body)};
  a.headers.Set("Content-Type", "application/json");
  return a;
}

Answer Answer::Drop() { return Answer{.drop = true}; }

Answer Answer::Raw(std::string bytes) { return Answer{.raw = std::move(bytes)}; }

// Returns a reference to the temporary it was called on, so a chain must end in a by-value copy or
// move within the same expression.
Answer&& Answer::WithHeader(std::string_view name, std::string_view value) && {
  headers.Set(name, value);
  return std::move(*this);
}
Answer&& Answer::WithDelay(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}
Answer&& Answer::WithClose() && {
  close = true;
  return std::move(*this);
}
Answer& Answer::WithHeader(std::string_view name, std::string_view value) & {
  headers.Set(name, value);
  return *this;
}
Answer& Answer::WithDelay(std::chrono::milliseconds d) & {
  delay = d;
  return *this;
}

// Each step runs only if the one before succeeded, so `ec` keeps the first error. Port 0 lets the
// system choose, hence the port is read back. Listening starts before the thread does, so clients
// may connect as soon as the constructor returns.
FakeHttpPeer::FakeHttpPeer() : state_(std::make_shared<State>()) {
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  state_->acceptor.open(ep.protocol(), ec);
  if (!ec) state_->acceptor.bind(ep, ec);
  if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("fake http peer: listen on 127.0.0.1: " + ec.message());
  state_->port = state_->acceptor.local_endpoint().port();
  state_->accept_thread = std::thread([s = state_.get()] { s->AcceptLoop(); });
}

FakeHttpPeer::~FakeHttpPeer() { Stop(); }

void FakeHttpPeer::Stop() { state_->Stop(); }

std::uint16_t FakeHttpPeer::Port() const { return state_->port; }

std::string FakeHttpPeer::URL() const { return fmt::format("http://127.0.0.1:{}", state_->port); }

void FakeHttpPeer::On(std::string_view method, std::string_view target, Answer answer) {
  std::lock_guard lock(state_->mu);
  auto& r = state_->RouteFor(method, target, false);
  r.answer = std::move(answer);
  // Choose prefers a handler to a fixed answer, so a leftover handler would hide the new answer.
  // Queued answers are kept.
  r.handler = nullptr;
}

void FakeHttpPeer::On(std::string_view method, std::string_view target, Handler handler) {
  std::lock_guard lock(state_->mu);
  auto& r = state_->RouteFor(method, target, false);
  r.handler = std::move(handler);
  r.answer.reset();
}

void FakeHttpPeer::Queue(std::string_view method, std::string_view target, std::vector<Answer> answers) {
  std::lock_guard lock(state_->mu);
  auto& r = state_->RouteFor(method, target, false);
  for (auto& a : answers) r.queue.push_back(std::move(a));
}

// The prefix is compared with the raw target, so "/orders" also matches "/orders?page=1" and
// "/orders/42".
void FakeHttpPeer::OnPrefix(std::string_view method, std::string_view prefix, Answer answer) {
  std::lock_guard lock(state_->mu);
  auto& r = state_->RouteFor(method, prefix, true);
  r.answer = std::move(answer);
  r.handler = nullptr;
}

void FakeHttpPeer::OnPrefix(std::string_view method, std::string_view prefix, Handler handler) {
  std::lock_guard lock(state_->mu);
  auto& r = state_->RouteFor(method, prefix, true);
  r.handler = std::move(handler);
  r.answer.reset();
}

void FakeHttpPeer::QueuePrefix(std::string_view method, std::string_view prefix, std::vector<Answer> answers) {
  std::lock_guard lock(state_->mu);
  auto& r = state_->RouteFor(method, prefix, true);
  for (auto& a : answers) r.queue.push_back(std::move(a));
}

void FakeHttpPeer::Fallback(Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->fallback = std::move(answer);
  state_->fallback_handler = nullptr;
}

void FakeHttpPeer::Fallback(Handler handler) {
  std::lock_guard lock(state_->mu);
  state_->fallback_handler = std::move(handler);
  state_->fallback.reset();
}

// Open connections carry on and the connection count is not reset, while WaitFor counts from zero
// again.
void FakeHttpPeer::Reset() {
  std::lock_guard lock(state_->mu);
  state_->routes.clear();
  state_->fallback.reset();
  state_->fallback_handler = nullptr;
  state_->requests.clear();
}

void FakeHttpPeer::OnRequest(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(state_->mu);
  state_->observer = std::move(observer);
}

std::vector<RecordedRequest> FakeHttpPeer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

// The method is compared literally here; "*" is no wildcard.
std::vector<RecordedRequest> FakeHttpPeer::Requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->requests) {
    if (r.method == method && r.Path() == path) out.push_back(r);
  }
  return out;
}

std::size_t FakeHttpPeer::RequestCount() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

// `count` is the total since construction or the last Reset, not the number of further requests.
bool FakeHttpPeer::WaitFor(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

std::size_t FakeHttpPeer::ConnectionCount() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

}  // namespace quintaro::testsupport
