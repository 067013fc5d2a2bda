/*
 * Drives the server over real loopback sockets, together with the host guard, the asset handler
 * and the WebSocket route. Running opens the listener, runs Serve on its own thread and ends it
 * through Shutdown; the tests send whole requests, bare heads or raw bytes to its port and judge
 * the answers. Where a check depends on the server's state, such as a full pool or a joined
 * client, the test first polls a counter or waits for an interim answer. WsFixture adds a hub on
 * another thread, which has to outlast the server so that clients can sign off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/assets.hpp"
#include "adapters/httpapi/front.hpp"
#include "adapters/httpapi/http_test_util.hpp"
#include "adapters/httpapi/middleware.hpp"
#include "adapters/httpapi/router.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/server.hpp"
#include "adapters/ws/hub.hpp"
#include "support/ws_test_client.hpp"

namespace quintaro::httpapi {
namespace {

using testing::Do;
using testing::PortOf;

// A server on 127.0.0.1:0 serving `h` until the test ends.
class Running {
 public:
  // Listen runs on the calling thread, so the port picked for 0 is known before Serve starts. A
  // failure is only recorded and construction goes on, because gtest's ASSERT macros return and
  // cannot stand in a constructor.
  explicit Running(Handler h, ServerOptions opts = {}) : server_(std::move(h), opts) {
    auto r = server_.Listen("127.0.0.1:0");
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    port_ = PortOf(server_.Addr());
    thread_ = std::thread([this] { serve_result_ = server_.Serve(); });
  }
  ~Running() { Stop(); }
  // Returns what Shutdown said, not what Serve said. The join comes after Shutdown because Serve
  // goes on until then. A second call finds the thread joined and returns success, which lets a
  // test stop the server itself and leave the destructor nothing to do.
  core::Result<void> Stop(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
    if (!thread_.joinable()) return {};
    auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), wait);
    auto r = server_.Shutdown(ctx);
    cancel();
    thread_.join();
    return r;
  }
  std::uint16_t port() const { return port_; }
  // Written by the server's thread without a lock: read it only after Stop, whose join makes the
  // write visible.
  const core::Result<void>& serve_result() const { return serve_result_; }

 private:
  Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Declared after thread_ and so destroyed before it; that is sound only because ~Running joins
  // the thread before any member goes.
  core::Result<void> serve_result_;
};

// A clean stop has two outcomes: Shutdown succeeds, while Serve ends with an error,
// ErrServerClosed.
TEST(Server, ServesAndShutsDownWithServerClosed) {
  Running s([](ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    w.Write(r.method + " " + r.path + " q=" + r.QueryValue("a") + " body=" + r.body);
  });
  // The handler must see decoded values: %20 becomes the space in the path, and %26 becomes an
  // ampersand inside the value of `a` instead of starting a second parameter.
  auto a = Do(s.port(), "POST", "/x%20y?a=1%262", {}, "hello");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "POST /x y q=1&2 body=hello");
  EXPECT_TRUE(s.Stop());
  ASSERT_FALSE(s.serve_result());
  EXPECT_TRUE(core::Is(s.serve_result().error(), ErrServerClosed));
}

TEST(Server, CapsBodiesAndTimesOutSilentHeads) {
  Running s([](ResponseWriter& w, Request&) { w.WriteHeader(204); },
            ServerOptions{.header_timeout = std::chrono::milliseconds(300), .io_timeout = std::chrono::seconds(5),
                          .max_body_bytes = 8u << 20});
  // 8388609 is 8 << 20 plus one. No body follows, so the 413 has to come from the announced length
  // alone.
  auto big = testing::SendRaw(s.port(), "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 8388609\r\n\r\n");
  EXPECT_EQ(big.status, 413);
  // A chunked body announces no total, so it cannot be judged from the head; its four bytes are
  // read, found to be under the cap and handled.
  auto chunked = testing::SendRaw(
      s.port(), "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                "4\r\nabcd\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 204);

  // A client that sends nothing is dropped after the head time-out.
  int fd = testing::Dial(s.port());
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  char c;
  // recv gives 0 only when the peer closed in order; a reset would give -1. The 3 s bound leaves
  // ample room over the 300 ms head time-out.
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::close(fd);
}

TEST(Server, ShutdownWaitsForRunningRequestsWithinTheDeadline) {
  std::atomic<bool> in_handler{false};
  Running s([&](ResponseWriter& w, Request&) {
    in_handler = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w.WriteHeader(200);
    w.Write("done");
  });
  testing::RawAnswer answer;
  std::thread client([&] { answer = Do(s.port(), "GET", "/"); });
  // Shutdown must find the request already in its handler, or the test would show nothing about
  // waiting. 2000 rounds of 5 ms allow about 10 s for that.
  for (int i = 0; i < 2000 && !in_handler; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Not an ASSERT: returning while `client` is still joinable would end the program through
  // std::terminate.
  EXPECT_TRUE(in_handler) << "the request never reached its handler";
  EXPECT_TRUE(s.Stop(std::chrono::seconds(5)));
  // The join also publishes `answer`, which the client thread writes without a lock.
  client.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "done");
}

// A router with a small route, a settings route and a keyed group, served with its body limits.
struct LimitedRoutes {
  // Shared with the lambdas made below, so the routes live as long as a server holds either of
  // them.
  std::shared_ptr<Router> router = std::make_shared<Router>();
  // Every route is registered here, before a server can call Serve on the router. "/small" passes
  // no limit and gets kDefaultBodyLimit; "/settings" passes its own.
  LimitedRoutes() {
    Handler echo = [](ResponseWriter& w, Request& r) { w.Write(std::to_string(r.body.size())); };
    router->Handle("POST", "/small", echo);
    router->Handle("POST", "/settings", echo, kSettingsBodyLimit);
    RouteGroup v1(*router, "/v1", apiKeyMiddleware("k"), apiKeyGate("k"));
    v1.Handle("POST", "/action", echo);
  }
  Handler handler() const {
    return [r = router](ResponseWriter& w, Request& req) { r->Serve(w, req); };
  }
  // Only body_limit is replaced; whatever else the caller set is kept. The limit is asked of the
  // same router that later serves the request, so both agree on the route.
  ServerOptions options(ServerOptions o = {}) const {
    o.body_limit = [r = router](const Request& head) { return r->BodyLimitFor(head); };
    return o;
  }
};

// Sends a head announcing `length` bytes of body and none of the body: the answer must come anyway.
testing::RawAnswer HeadOnly(std::uint16_t port, std::string_view method, std::string_view path, std::size_t length,
                            std::string_view extra = "") {
  // `extra` is pasted between two header lines, so it must be empty or whole lines that each end
  // in CRLF, as in the "wrong key" case below.
  return testing::SendRaw(port, std::string(method) + " " + std::string(path) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
                                    "Content-Length: " + std::to_string(length) + "\r\n\r\n");
}

TEST(Server, AnswersFromTheHeadWhenTheBodyIsNotWanted) {
  LimitedRoutes routes;
  Running s(routes.handler(), routes.options());
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::size_t length;
    const char* extra;
    int status;
  };
  // Each head announces a body that never comes; a server that waited for it would time out instead.
  Case cases[] = {
      {"unknown path", "POST", "/nope", 8u << 20, "", 404},
      {"method the route does not take", "PUT", "/small", 8u << 20, "", 405},
      {"no key", "POST", "/v1/action", 8u << 20, "", 401},
      {"no key, unknown /v1 path", "POST", "/v1/nope", 8u << 20, "", 401},
      {"wrong key", "POST", "/v1/action", 8u << 20, "X-API-Key: x\r\n", 401},
      {"over the route's limit", "POST", "/small", kDefaultBodyLimit + 1, "", 413},
      {"over the settings limit", "POST", "/settings", kSettingsBodyLimit + 1, "", 413},
  };
  // The 401 and 404 cases announce 8 MiB, far more than a small route takes, so they also show
  // which refusal wins: a missing key is reported before the size, and before the path turns out
  // to be unknown.
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto a = HeadOnly(s.port(), c.method, c.path, c.length, c.extra);
    EXPECT_EQ(a.status, c.status) << c.name;
    // The body time-out stays at its default of 60 s here, so an answer within 5 s cannot come
    // from waiting for the body.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
  // The limit is inclusive: exactly kDefaultBodyLimit bytes pass, while one more got 413 in the
  // table.
  EXPECT_EQ(Do(s.port(), "POST", "/small", {}, std::string(kDefaultBodyLimit, 'x')).body,
            std::to_string(kDefaultBodyLimit));
  EXPECT_EQ(Do(s.port(), "POST", "/settings", {}, std::string(600 * 1024, 'x')).body, std::to_string(600 * 1024));
  EXPECT_EQ(Do(s.port(), "POST", "/v1/action", {{"X-API-Key", "k"}}, "go").body, "2");
}

TEST(Server, BodiesInFlightShareOneBudget) {
  LimitedRoutes routes;
  Running s(routes.handler(), routes.options({.body_budget = 64 * 1024}));
  // A stalled upload holds its share of the budget; the next one that does not fit gets 503. The
  // "100 Continue" tells that the server took the stalled one's share.
  int stalled = testing::Dial(s.port());
  ASSERT_GE(stalled, 0);
  std::string head =
      "POST /settings HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 60000\r\n\r\n";
  ::send(stalled, head.data(), head.size(), MSG_NOSIGNAL);
  // One byte more than recv may fill, so the text stays zero-terminated for the string_view below.
  char cont[64] = {};
  ASSERT_GT(::recv(stalled, cont, sizeof cont - 1, 0), 0);
  EXPECT_TRUE(std::string_view(cont).starts_with("HTTP/1.1 100")) << cont;
  // The budget is 65536 bytes and the stalled upload holds 60000, which leaves 5536: 10000 do not
  // fit, the 4 bytes of "fits" do.
  EXPECT_EQ(HeadOnly(s.port(), "POST", "/settings", 10000).status, 503);
  EXPECT_EQ(Do(s.port(), "POST", "/small", {}, "fits").status, 200);
  ::close(stalled);
  // Its share comes back once the server saw it go.
  int status = 0;
  // The server learns of the close on its own threads, so the first tries may still get 503; up to
  // 100 are made, 50 ms apart.
  for (int i = 0; i < 100 && status != 200; ++i) {
    status = Do(s.port(), "POST", "/settings", {}, std::string(10000, 'x')).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
}

// Polls `done` for at most `limit`; false when it never held.
template <class F>
bool WaitUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // `done` is asked before the clock, so a condition that already holds succeeds even with a zero
  // limit, and it is asked once more after the last sleep. It may run many times and should have
  // no side effects.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A handler that holds requests to "/block" until released (at most 10 s) and answers "ok".
struct Blocker {
  // Counts the requests that have entered "/block" and never goes down, so it tells how many were
  // admitted, not how many are still held.
  std::atomic<int> busy{0};
  std::atomic<bool> release{false};
  // The handler keeps a plain pointer to this object: declare the Blocker before the server that
  // uses it, so that it is destroyed after it.
  Handler handler() {
    return [this](ResponseWriter& w, Request& r) {
      if (r.path == "/block") {
        ++busy;
        // The result is ignored on purpose: after 10 s the request is answered anyway, so a test
        // that fails before setting `release` does not hang.
        WaitUntil([&] { return release.load(); });
      }
      w.Write("ok");
    };
  }
};

TEST(Server, AtTheConnectionCapIdleConnectionsMakeRoom) {
  Blocker b;
  Running s(b.handler(), ServerOptions{.max_connections = 3});
  // Idle connections (no head sent) never lock the server out: the oldest gives way.
  std::vector<int> idle;
  // With three places, dials 4 to 6 push out the first three, and the GET below needs one more
  // place. The first dialled is therefore long gone when it is checked.
  for (int i = 0; i < 6; ++i) idle.push_back(testing::Dial(s.port()));
  EXPECT_EQ(Do(s.port(), "GET", "/health").body, "ok");
  char c;
  EXPECT_EQ(::recv(idle.front(), &c, 1, 0), 0) << "the oldest idle connection was closed";
  for (int fd : idle) ::close(fd);

  // When every connection is busy the newcomer is told so at once.
  std::vector<int> statuses(3, -1);
  std::vector<std::thread> clients;
  // Each thread writes only its own element of a vector that is never resized, so no lock is
  // needed; the joins come before the comparison.
  for (int i = 0; i < 3; ++i) clients.emplace_back([&, i] { statuses[i] = Do(s.port(), "GET", "/block").status; });
  const bool all_busy = WaitUntil([&] { return b.busy == 3; });
  EXPECT_TRUE(all_busy) << b.busy << " of 3 blocking requests admitted";
  // With fewer than three requests in their handlers a place could still be made, and a 503 would
  // not be due.
  if (all_busy) {
    EXPECT_EQ(Do(s.port(), "GET", "/health").status, 503);
  }
  // Must come before the joins, which would otherwise last until the handlers give up by
  // themselves.
  b.release = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
  EXPECT_EQ(Do(s.port(), "GET", "/health").body, "ok");
}

// A connection chosen to make room gives its place up at once, though closing it takes a moment:
// newcomers right behind it are admitted, never refused while idle connections exist.
TEST(Server, AConnectionBeingClosedHoldsNoPlace) {
  Blocker b;
  // The blocked request holds one of the two places for the whole test, so the three dials of each
  // round contend for the other one, each displacing the one before. Thirty rounds give the timing
  // many chances to go wrong.
  Running s(b.handler(), ServerOptions{.max_connections = 2});
  std::thread busy([&] { Do(s.port(), "GET", "/block"); });
  ASSERT_TRUE(WaitUntil([&] { return b.busy == 1; }));
  std::vector<int> refused;
  for (int round = 0; round < 30; ++round) {
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) fds.push_back(testing::Dial(s.port()));
    // The last one must hold a place, whatever the two before it are still doing.
    std::string req = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fds.back(), req.data(), req.size(), MSG_NOSIGNAL);
    auto a = testing::Parse(testing::ReadAll(fds.back()));
    if (a.status != 200) refused.push_back(a.status);
    for (int fd : fds) ::close(fd);
  }
  // The message is built only when the check fails, so front() is never called on an empty vector.
  EXPECT_TRUE(refused.empty()) << refused.size() << " of 30 newcomers refused, first status " << refused.front();
  b.release = true;
  busy.join();
}

TEST(Server, SlowRequestsRunOnTheirOwnShareAndEndAtShutdown) {
  std::atomic<int> slow_running{0};
  std::atomic<int> slow_cancelled{0};
  // Chosen by path prefix, so "/slow/more" below counts as slow too. The three slow threads
  // outnumber the two ordinary workers, so slow requests landing on the ordinary pool would block
  // it.
  ServerOptions opts{.workers = 2, .slow = [](const Request& head) { return head.path.starts_with("/slow"); },
                     .slow_workers = 3};
  // Held by pointer so that the server's destruction can be part of the time measured at the end.
  auto server = std::make_unique<Running>(
      [&](ResponseWriter& w, Request& r) {
        if (r.path.starts_with("/slow")) {
          // A marketplace that never answers: only the request's context ends the wait.
          ++slow_running;
          // True means the context ended before the 30 s were over; only those waits are counted,
          // so the final count of 3 proves that each was cancelled and none ran out.
          if (r.ctx.WaitFor(std::chrono::seconds(30))) ++slow_cancelled;
          w.WriteHeader(502);
          return;
        }
        w.Write("fast");
      },
      opts);
  const auto port = server->port();
  std::vector<int> slow_statuses(3, -1);
  std::vector<std::thread> slow;
  for (int i = 0; i < 3; ++i) slow.emplace_back([&, i] { slow_statuses[i] = Do(port, "POST", "/slow").status; });
  // All three slow threads must be taken before the next request, or it would be admitted and hang
  // like the others.
  EXPECT_TRUE(WaitUntil([&] { return slow_running == 3; })) << slow_running << " slow requests running";

  // Past the share: 503 at once, with a body the page can show.
  auto start = std::chrono::steady_clock::now();
  auto busy = Do(port, "POST", "/slow/more");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers.Value("Content-Type"), "application/json");
  EXPECT_EQ(busy.body,
            R"({"error":"o servidor já está ocupado com chamadas às plataformas; tente de novo em instantes"})");
  // Everything else goes on as if nothing hung.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Do(port, "GET", "/v1/orders").body, "fast") << i;

  // Shutdown does not wait for them: their context ends at once.
  start = std::chrono::steady_clock::now();
  // Stop may take 5 s, but the whole ending must stay under 3 s, far below the handlers' own 30 s
  // wait.
  EXPECT_TRUE(server->Stop(std::chrono::seconds(5)));
  for (auto& t : slow) t.join();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(slow_cancelled.load(), 3);
  // The handlers wrote their 502 after the cancellation, and those answers still reached the
  // clients.
  EXPECT_EQ(slow_statuses, (std::vector<int>{502, 502, 502}));
}

TEST(Front, HostGuardTable) {
  struct Case {
    const char* host;
    bool ok;
  };
  Case cases[] = {{"127.0.0.1", true},        {"127.0.0.1:8740", true}, {"localhost:8740", true},
                  {"LOCALHOST", true},         {"[::1]:8740", true},     {"quintaro.localhost:8740", true},
                  {"192.168.0.10:8740", true}, {"evil.example", false},  {"evil.example:8740", false},
                  {"127.0.0.1.nip.io", false}, {"", false},              {"::1", false}};
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, "192.168.0.10:8740"), c.ok) << c.host;
  // Listening on the wildcard address does not make that address an acceptable host, although both
  // strings are equal.
  EXPECT_FALSE(HostAllowed("0.0.0.0:8740", "0.0.0.0:8740"));

  Running s(HostGuard("127.0.0.1:8740", [](ResponseWriter& w, Request&) { w.Write("ok"); }));
  auto bad = Do(s.port(), "GET", "/health", {{"Host", "attacker.example:8740"}});
  EXPECT_EQ(bad.status, 403);
  EXPECT_EQ(bad.body, "");
  EXPECT_EQ(Do(s.port(), "GET", "/health").status, 200);
}

TEST(Front, AssetsNeverCarryTheKeyAndAreCached) {
  static const unsigned char kIndex[] = "<!doctype html><html><head><title>x</title></head></html>";
  static const unsigned char kJS[] = "console.log(1)";
  static const unsigned char kMp3[] = "ID3";
  // sizeof counts the literal's closing zero, hence the - 1; with it the page would be one byte
  // longer than the text compared below. The arrays are static, so the pointers in the table stay
  // valid.
  static const Asset kTable[] = {
      {"index.html", kIndex, sizeof kIndex - 1, ""},
      {"assets/index-3f2a1b9c.js", kJS, sizeof kJS - 1, ""},
      {"song/new-order.mp3", kMp3, sizeof kMp3 - 1, ""},
      {"assets/platforms/if.png", kMp3, sizeof kMp3 - 1, ""},
  };
  // 418 marks a request that was passed on, since no asset is answered with that status.
  Handler next = [](ResponseWriter& w, Request&) { w.WriteHeader(418); };
  auto h = AssetServer(AssetTable(kTable), next);
  for (const char* p : {"/", "/index.html"}) {
    auto w = testing::Call(h, "GET", p);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.Header().Value("Cache-Control"), "no-cache");
    EXPECT_EQ(w.Header().Value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.Body(), "<!doctype html><html><head><title>x</title></head></html>");
  }
  auto js = testing::Call(h, "GET", "/assets/index-3f2a1b9c.js");
  EXPECT_EQ(js.Header().Value("Content-Type"), "text/javascript; charset=utf-8");
  // 31536000 seconds are 365 days. The script, whose name carries a hash, may be kept that long;
  // the page and the sound have fixed names and must be revalidated.
  EXPECT_EQ(js.Header().Value("Cache-Control"), "public, max-age=31536000, immutable");
  auto mp3 = testing::Call(h, "GET", "/song/new-order.mp3");
  EXPECT_EQ(mp3.Header().Value("Content-Type"), "audio/mpeg");
  EXPECT_EQ(mp3.Header().Value("Cache-Control"), "no-cache");
  // This entry reuses the sound's bytes, so image/png can only come from the file's extension.
  EXPECT_EQ(testing::Call(h, "GET", "/assets/platforms/if.png").Header().Value("Content-Type"), "image/png");
  // Both an unknown path and a known path with a method other than GET go on to the next handler.
  EXPECT_EQ(testing::Call(h, "GET", "/health").Status(), 418);
  EXPECT_EQ(testing::Call(h, "POST", "/index.html").Status(), 418);
  EXPECT_EQ(testing::Call(AssetServer(PlaceholderAssets(), next), "GET", "/").Status(), 200);
}

// The whole front as start-up builds it, with the router in the slot and a running hub.
class WsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = ws::NewHub();
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    hub_cancel_ = cancel;
    // The thread gets its own copies of the hub pointer and the context, because `ctx` is a local
    // that ends with SetUp.
    hub_thread_ = std::thread([hub = hub_, ctx = ctx] { hub->Run(ctx); });
    Deps d;
    d.Hub = hub_;
    d.Cfg.APIStaticKey = "k";
    // The server reaches the router through this slot, so a test can replace the router while the
    // server runs.
    slot_ = std::make_shared<HandlerSlot>(NewRouter(d));
    server_ = std::make_unique<Running>(HostGuard("127.0.0.1:0", HandlerSlot::AsHandler(slot_)));
  }
  // The order matters: destroying the server ends the upgraded connections, the hub must still be
  // running to take their clients off its count, and only then may it be cancelled. The wait is
  // bounded to about 2 s.
  void TearDown() override {
    server_.reset();
    // Let the pumps hand their clients back before the hub task stops.
    for (int i = 0; i < 200 && hub_->ClientCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hub_cancel_();
    // A std::thread destroyed while joinable terminates the program, so the hub has to be
    // cancelled and joined here.
    hub_thread_.join();
  }
  // A finished handshake does not mean that the hub has counted the client yet, so tests wait
  // here, about 5 s at most, before they broadcast. The count must match exactly.
  bool WaitClients(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (hub_->ClientCount() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Declared first, so it is constructed before the hub and the server and destroyed after them.
  testing::LogCapture cap_;
  std::shared_ptr<ws::Hub> hub_;
  core::Context::CancelFunc hub_cancel_;
  std::thread hub_thread_;
  std::shared_ptr<HandlerSlot> slot_;
  std::unique_ptr<Running> server_;
};

TEST_F(WsFixture, OnlyTheProgramsOwnOriginsMayConnect) {
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string origin;
    std::string host;  // "" : 127.0.0.1:<port>
    int status;
  };
  // An absent origin is accepted, as programs that are not browsers send none. A present one must
  // name a loopback host and the server's own port, so an origin without a port is refused. It
  // need not equal Host, but its letter case counts: LOCALHOST fails here although the host guard
  // takes it.
  Case cases[] = {{"", "", 101},
                  {"http://127.0.0.1:" + port, "", 101},
                  {"http://localhost:" + port, "localhost:" + port, 101},
                  {"http://[::1]:" + port, "[::1]:" + port, 101},
                  {"http://quintaro.localhost:" + port, "", 101},
                  {"http://localhost:5173", "", 403},
                  {"http://127.0.0.1:5173", "", 403},
                  {"http://127.0.0.1", "", 403},
                  {"http://LOCALHOST:" + port, "localhost:" + port, 403},
                  {"http://evil.example:" + port, "", 403},
                  {"null", "", 403},
                  {"http://[::1", "", 403}};
  for (const auto& c : cases) {
    testsupport::WsTestClient client;
    // The right key is always sent, so a 403 cannot be due to the key.
    client.Connect(server_->port(), "/ws", {.origin = c.origin, .host = c.host, .api_key = "k"});
    EXPECT_EQ(client.HandshakeStatus(), c.status) << c.origin << " to " << c.host;
  }
  EXPECT_TRUE(cap_.log.FindJson("code", "WS_ORIGIN_REJECTED"));
  EXPECT_TRUE(cap_.log.FindJson("code", "WS_UPGRADE_FAIL"));
}

TEST_F(WsFixture, TheUpgradeAsksForTheKeyAndNeverEchoesIt) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  const std::string b64 = "quintaro.key.aw";  // base64url of "k"
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* protocol;
  } cases[] = {
      {"no key", "/ws", {}, 401, ""},
      {"wrong key", "/ws", {{"Sec-WebSocket-Protocol", "quintaro, quintaro.key.eA"}}, 401, ""},
      {"key in another letter case", "/ws", {{"X-API-Key", "K"}}, 401, ""},
      {"key in the address", "/ws?key=k&apiKey=k", {}, 401, ""},
      {"key without the padding rule", "/ws", {{"Sec-WebSocket-Protocol", "quintaro, quintaro.key.aw=="}}, 401, ""},
      {"page's offer", "/ws", {{"Sec-WebSocket-Protocol", "quintaro, " + b64}}, 101, "quintaro"},
      {"key offered first", "/ws", {{"Sec-WebSocket-Protocol", b64 + ",quintaro"}}, 101, "quintaro"},
      {"header, as a program sends it", "/ws", {{"X-API-Key", "k"}}, 101, ""},
  };
  for (const auto& c : cases) {
    testsupport::WsTestClient client;
    bool ok = client.Connect(server_->port(), c.path, {.origin = own, .headers = c.headers});
    EXPECT_EQ(client.HandshakeStatus(), c.status) << c.name << ": " << client.LastError();
    // The answer names only the plain protocol, even when the entry with the key is offered first;
    // a client that offers none gets none back.
    EXPECT_EQ(client.Protocol(), c.protocol) << c.name;
    if (ok) client.Close();
  }
  // A client turned away never joins the hub, so no order event reaches it.
  testsupport::WsTestClient keyless;
  EXPECT_FALSE(keyless.Connect(server_->port(), "/ws", {.origin = own}));
  testsupport::WsTestClient page;
  ASSERT_TRUE(page.Connect(server_->port(), "/ws", {.origin = own, .api_key = "k"})) << page.LastError();
  // A broadcast sent before the client has joined would not reach it, and the read below would
  // time out.
  ASSERT_TRUE(WaitClients(1));
  hub_->BroadcastJSON(core::Json{{"type", "new_order"}, {"order_id", "o1"}});
  auto m = page.Read(std::chrono::seconds(2));
  ASSERT_TRUE(m);
  EXPECT_NE(m->find("new_order"), std::string::npos);
  // Exactly one: the keyless client and those closed in the table are not in the count.
  EXPECT_EQ(hub_->ClientCount(), 1u);
}

TEST_F(WsFixture, FrameSentWithTheHandshakeIsRead) {
  int fd = testing::Dial(server_->port());
  ASSERT_GE(fd, 0);
  std::string req =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nX-API-Key: k\r\n\r\n";
  // A masked ping carrying "hi", in the same write as the handshake.
  const unsigned char mask[4] = {1, 2, 3, 4};
  // 0x89 is a final frame with opcode 9, a ping; the next byte sets the mask bit and a length of
  // 2. WebSocket requires client frames to be masked, each payload byte XORed with the mask byte
  // at its position.
  req += static_cast<char>(0x89);
  req += static_cast<char>(0x80 | 2);
  req.append(reinterpret_cast<const char*>(mask), 4);
  req += static_cast<char>('h' ^ mask[0]);
  req += static_cast<char>('i' ^ mask[1]);
  // One send for both parts, so the server may read the ping along with the head. Bytes read past
  // the head must be handed to the WebSocket side, or the ping would be lost.
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[4096];
  // 0x8a is a final pong, followed by the length 2 and the same payload, unmasked as server frames
  // are.
  const std::string pong = std::string("\x8a\x02") + "hi";
  // TCP keeps no message boundaries: the 101 and the pong may come together or in pieces, so the
  // reads are gathered until the pong is found.
  for (int i = 0; i < 50 && got.find(pong) == std::string::npos; ++i) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 101")) << got;
  EXPECT_NE(got.find(pong), std::string::npos) << "no pong for the ping sent with the handshake";
}

TEST_F(WsFixture, WithoutHubAnswersHubOff) {
  Deps d;
  // Replaces the router under a running server. The fixture's own hub keeps running, as TearDown
  // still needs it.
  slot_->Store(NewRouter(d));
  auto a = Do(server_->port(), "GET", "/ws");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "hub off\n");
  EXPECT_EQ(a.headers.Value("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(WsFixture, SlowClientIsDroppedWhileOthersReceiveEverything) {
  testsupport::WsTestClient fast;
  testsupport::WsTestClient slow;
  ASSERT_TRUE(fast.Connect(server_->port(), "/ws", {.api_key = "k"})) << fast.LastError();
  // Never reading, with a small receive buffer, makes the unsent data pile up on the server's side
  // soon.
  ASSERT_TRUE(slow.Connect(server_->port(), "/ws", {.api_key = "k", .never_read = true, .receive_buffer = 4096}))
      << slow.LastError();
  ASSERT_TRUE(WaitClients(2));

  std::atomic<int> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // The short time-out lets the loop notice `stop` even when no message comes.
      if (auto m = fast.Read(std::chrono::milliseconds(200))) ++received;
    }
  });
  const std::string payload(64 * 1024, 'x');
  int sent = 0;
  // Ends as soon as the slow client is dropped; 600 messages of 64 KiB, about 37.5 MiB, are the
  // most it will try. The 3 ms pause gives the fast client time to keep up, so that its own buffer
  // does not fill.
  for (; sent < 600 && hub_->ClientCount() == 2; ++sent) {
    hub_->BroadcastJSON(core::Json{{"type", "bulk"}, {"n", sent}, {"pad", payload}});
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_TRUE(WaitClients(1)) << "slow client never dropped after " << sent << " messages";
  // Sent after the drop, to show that the hub goes on serving the client that remains.
  for (int i = 0; i < 5; ++i) {
    hub_->BroadcastJSON(core::Json{{"type", "after"}});
    ++sent;
  }
  // The reader may lag behind the broadcasts, so it gets up to 5 s to catch up before it is
  // stopped and the counts are compared.
  for (int i = 0; i < 500 && received < sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  reader.join();
  EXPECT_EQ(received.load(), sent);
  auto drop = cap_.log.FindJson([](const nlohmann::json& j) {
    return j.value("msg", "") == "broadcast WebSocket descartado: buffer do cliente cheio";
  });
  ASSERT_TRUE(drop);
  EXPECT_EQ((*drop)["code"], "WS_BROADCAST_DROP");
  EXPECT_EQ((*drop)["component"], "ws");
}

TEST_F(WsFixture, OversizedMessageEndsTheClientAndShutdownSkipsUpgradedSockets) {
  testsupport::WsTestClient big;
  testsupport::WsTestClient idle;
  ASSERT_TRUE(big.Connect(server_->port(), "/ws", {.api_key = "k"}));
  ASSERT_TRUE(idle.Connect(server_->port(), "/ws", {.api_key = "k"}));
  ASSERT_TRUE(WaitClients(2));
  // 524289 is 512 KiB plus one byte.
  big.Send(std::string(524'289, 'a'));
  EXPECT_TRUE(big.WaitClosed(std::chrono::seconds(5)));
  EXPECT_TRUE(WaitClients(1));

  auto start = std::chrono::steady_clock::now();
  // `idle` is still connected, yet Stop must return within a second of the five allowed, because
  // connections taken over are not waited for.
  EXPECT_TRUE(server_->Stop(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Shutdown leaves the upgraded socket working: it ends only when TearDown destroys the server.
  hub_->BroadcastJSON(core::Json{{"type", "still-here"}});
  auto m = idle.Read(std::chrono::seconds(2));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, R"({"type":"still-here"})");
}

}  // namespace
}  // namespace quintaro::httpapi
