// The client and its libcurl stage against a real HTTP peer on loopback.
#include "adapters/httpclient/client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "adapters/httpclient/curl_transport.hpp"
#include "adapters/httpclient/retry_transport.hpp"
#include "support/fake_http_peer.hpp"

namespace quintaro::httpx {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeHttpPeer;

core::Context Bg() { return core::Context::Background(); }

// A loopback port with nothing listening on it.
std::uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname then reads its number. The socket is
  // closed without ever listening, so a connection to that port is refused.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Each case checks that the method, body and content type reach the peer as the request holds
// them, and that a request without a body carries no content type.
TEST(Client, SendsMethodHeadersAndBodies) {
  FakeHttpPeer peer;
  peer.Fallback([](const testsupport::RecordedRequest& r) { return Answer::Text(200, r.method + " ok"); });
  Client c(SharedTransport());

  struct Case {
    const char* name;
    Request req;
    std::string want_content_type;
  };
  Request put("PUT", peer.URL() + "/orders/1");
  put.SetJSON(R"({"status":"ready"})");
  Request patch("PATCH", peer.URL() + "/orders/1");
  patch.SetJSON(R"({"a":1})");
  Request form("POST", peer.URL() + "/oauth/token");
  form.SetForm({{"grant_type", "client_credentials"}, {"client_id", "a b/c"}});
  Request del("DELETE", peer.URL() + "/orders/1");
  Request get("GET", peer.URL() + "/orders?page=2");
  get.SetBasicAuth("user", "p4ss");

  const Case cases[] = {
      {"PUT json", put, "application/json"},
      {"PATCH json", patch, "application/json"},
      {"POST form", form, "application/x-www-form-urlencoded"},
      {"DELETE without body", del, ""},
      {"GET with basic auth", get, ""},
  };
  for (const auto& cs : cases) {
    // Clears what the previous case recorded, so exactly one request is expected below; the
    // fallback answer is then registered again.
    peer.Reset();
    peer.Fallback([](const testsupport::RecordedRequest& r) { return Answer::Text(200, r.method + " ok"); });
    auto resp = c.Do(Bg(), cs.req);
    ASSERT_TRUE(resp) << cs.name << ": " << resp.error().message();
    EXPECT_EQ(resp->status, 200) << cs.name;
    EXPECT_EQ(resp->body, cs.req.method + " ok") << cs.name;
    auto got = peer.Requests();
    ASSERT_EQ(got.size(), 1u) << cs.name;
    EXPECT_EQ(got[0].method, cs.req.method) << cs.name;
    EXPECT_EQ(got[0].body, cs.req.body) << cs.name;
    EXPECT_EQ(got[0].Header("Content-Type").value_or(""), cs.want_content_type) << cs.name;
    // libcurl can add "Expect: 100-continue" by itself and then hold the body back for an interim
    // answer; the peer must not see that field.
    EXPECT_FALSE(got[0].Header("Expect").has_value()) << cs.name;
  }
  // Nothing resets the peer after the last case, so this is the GET with basic auth. That case has
  // to stay last in the table.
  auto reqs = peer.Requests();
  EXPECT_EQ(reqs[0].target, "/orders?page=2");
  // The value after "Basic" is the base64 of the user name, a colon and the password.
  EXPECT_EQ(reqs[0].Header("authorization").value_or(""), "Basic dXNlcjpwNHNz");
}

TEST(Client, FormBodyIsURLEncoded) {
  FakeHttpPeer peer;
  peer.On("POST", "/token", Answer::Json(200, "{}"));
  Client c(SharedTransport());
  auto resp = c.PostForm(Bg(), peer.URL() + "/token", {{"grant_type", "password"}, {"username", "a b/ç&x"}});
  ASSERT_TRUE(resp) << resp.error().message();
  ASSERT_EQ(peer.RequestCount(), 1u);
  // The fields keep the order given. A space becomes '+', '/' becomes %2F, 'ç' becomes its two
  // UTF-8 bytes %C3%A7, and the '&' inside the value becomes %26 so that it does not start a new
  // field.
  EXPECT_EQ(peer.Requests()[0].body, "grant_type=password&username=a+b%2F%C3%A7%26x");
}

TEST(Client, ResponseHeadersAndBodyCap) {
  FakeHttpPeer peer;
  peer.On("GET", "/big", Answer::Text(200, std::string(10000, 'x')).WithHeader("X-Request-Id", "r-1"));
  Client c(SharedTransport());
  Request req("GET", peer.URL() + "/big");
  // A body over the cap is not an error: of 10000 bytes the first 100 are kept, the call succeeds
  // and truncated is set.
  req.max_response_bytes = 100;
  auto resp = c.Do(Bg(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, std::string(100, 'x'));
  EXPECT_TRUE(resp->truncated);
  EXPECT_EQ(resp->Header("x-request-id").value_or(""), "r-1");
  EXPECT_EQ(resp->Header("X-REQUEST-ID").value_or(""), "r-1");

  // The same request with a cap above the body's size gives the whole body and leaves truncated
  // unset.
  req.max_response_bytes = 20000;
  resp = c.Do(Bg(), req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->body.size(), 10000u);
  EXPECT_FALSE(resp->truncated);
}

TEST(Client, SortedFormValuesAndBodySink) {
  FakeHttpPeer peer;
  peer.On("POST", "/token", Answer::Json(200, "{}"));
  peer.On("GET", "/update.zip", Answer::Text(200, std::string(300000, 'z')));
  Client c(SharedTransport());

  Request form("POST", peer.URL() + "/token");
  // Sorted by key only: the two values of "a" keep their given order, "x y" before "2", although
  // "2" would sort first.
  form.SetFormValues({{"z", "1"}, {"a", "x y"}, {"a", "2"}});
  ASSERT_TRUE(c.Do(Bg(), form));
  EXPECT_EQ(peer.Requests()[0].body, "a=x+y&a=2&z=1");

  // A download straight into a sink, still within the cap.
  std::string file;
  Request get("GET", peer.URL() + "/update.zip");
  // The peer sends 300000 bytes, so the cap has to stop the download while the sink is receiving
  // it.
  get.max_response_bytes = 200000;
  get.body_sink = [&](std::string_view chunk) {
    file.append(chunk);
    return true;
  };
  auto resp = c.Do(Bg(), get);
  ASSERT_TRUE(resp) << resp.error().message();
  // What went to the sink is not kept in the response as well.
  EXPECT_TRUE(resp->body.empty());
  EXPECT_TRUE(resp->truncated);
  // The sink gets exactly the capped count, even if the last chunk from the network reaches past
  // it.
  EXPECT_EQ(file, std::string(200000, 'z'));

  // A sink that cannot take the data (disk full) fails the call.
  get.body_sink = [](std::string_view) { return false; };
  resp = c.Do(Bg(), get);
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find("body sink"), std::string::npos) << resp.error().message();
}

TEST(Client, ConnectionReuseFollowsTheTransport) {
  // Each pass has its own peer and its own transport, so the connection count starts at zero and
  // no connection from another test can be reused.
  for (bool keep : {true, false}) {
    FakeHttpPeer peer;
    peer.On("GET", "/ping", Answer::Text(200, "pong"));
    Client c(std::make_shared<CurlTransport>(CurlOptions{.keep_alive = keep}));
    for (int i = 0; i < 3; ++i) {
      auto resp = c.Get(Bg(), peer.URL() + "/ping");
      ASSERT_TRUE(resp) << resp.error().message();
    }
    // Three calls in a row share one connection when it is kept alive and open three when it is
    // not.
    EXPECT_EQ(peer.ConnectionCount(), keep ? 1u : 3u) << "keep_alive=" << keep;
  }
}

TEST(Client, CancellationAbortsATransferPromptly) {
  FakeHttpPeer peer;
  peer.OnPrefix("GET", "/slow", Answer::Text(200, "late").WithDelay(5s));
  Client c(SharedTransport());
  auto [ctx, cancel] = core::WithCancel(Bg());
  // The thread takes its own copy of the cancel function and fires while the main thread is
  // blocked in Get; the jthread joins when the test ends.
  std::jthread canceller([c2 = cancel] {
    std::this_thread::sleep_for(150ms);
    c2();
  });
  const auto start = std::chrono::steady_clock::now();
  auto resp = c.Get(ctx, peer.URL() + "/slow?access_token=s3cr3t");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(core::Is(resp.error(), core::ErrCanceled)) << resp.error().message();
  // The cancel comes at 150 ms and the answer only at 5 s, so a transfer that ran to its end would
  // miss this bound by far.
  EXPECT_LT(took, 1s);
  // The token stands in the query string, which must not show up in the error text.
  EXPECT_EQ(resp.error().message().find("s3cr3t"), std::string::npos) << resp.error().message();
}

TEST(Client, TimeLimitIsTheEarlierOfClientAndContext) {
  FakeHttpPeer peer;
  peer.On("GET", "/slow", Answer::Text(200, "late").WithDelay(5s));
  struct Case {
    const char* name;
    std::chrono::milliseconds client_limit;
    std::chrono::milliseconds ctx_limit;
  };
  // The two rows swap the limits, so 200 ms is the earlier one each time, once from the client and
  // once from the context.
  const Case cases[] = {{"client limit first", 200ms, 10s}, {"context deadline first", 10s, 200ms}};
  for (const auto& cs : cases) {
    Client c(SharedTransport(), cs.client_limit);
    auto [ctx, cancel] = core::WithTimeout(Bg(), cs.ctx_limit);
    const auto start = std::chrono::steady_clock::now();
    auto resp = c.Get(ctx, peer.URL() + "/slow");
    const auto took = std::chrono::steady_clock::now() - start;
    cancel();
    ASSERT_FALSE(resp) << cs.name;
    // Whichever side set the limit, the caller sees the same deadline error.
    EXPECT_TRUE(core::Is(resp.error(), core::ErrDeadlineExceeded)) << cs.name << ": " << resp.error().message();
    EXPECT_LT(took, 1500ms) << cs.name;
  }
}

TEST(Client, ClientLimitCoversEveryRetryAttempt) {
  FakeHttpPeer peer;
  // The wait asked for, 3 s, is longer than the client's whole limit of 500 ms, so the deadline
  // falls before a second attempt.
  peer.On("GET", "/busy", Answer::Status(503).WithHeader("Retry-After", "3"));
  Client c(NewRetryTransport(SharedTransport()), 500ms);
  const auto start = std::chrono::steady_clock::now();
  auto resp = c.Get(Bg(), peer.URL() + "/busy");
  const auto took = std::chrono::steady_clock::now() - start;
  // The call ends in the deadline error; the 503 already received is not handed back as a
  // response.
  ASSERT_FALSE(resp);
  EXPECT_TRUE(core::Is(resp.error(), core::ErrDeadlineExceeded)) << resp.error().message();
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(peer.RequestCount(), 1u);
}

TEST(Client, ErrorsNeverCarrySecrets) {
  Client c(SharedTransport());
  // Secrets are placed in the user part of the address, the query, the basic auth header and the
  // JSON body. The closed port makes the call fail, so there is an error text to search.
  Request req("POST", "http://user:pw@127.0.0.1:" + std::to_string(ClosedPort()) + "/token?client_secret=zzz");
  req.SetBasicAuth("id", "topsecret");
  req.SetJSON(R"({"password":"hunter2"})");
  auto resp = c.Do(Bg(), req);
  ASSERT_FALSE(resp);
  const std::string& msg = resp.error().message();
  // The error still names the method and the host, enough to tell which call failed.
  EXPECT_NE(msg.find("POST http://127.0.0.1:"), std::string::npos) << msg;
  // The third string is the encoded form of the basic auth pair, which must stay out just as the
  // plain password must.
  for (const char* secret : {"zzz", "topsecret", "aWP8gM7wd0LnyqJ7", "hunter2", "pw@"}) {
    EXPECT_EQ(msg.find(secret), std::string::npos) << secret << " in " << msg;
  }
}

TEST(Client, HeaderFieldsThatWouldAddLinesAreRefusedBeforeSending) {
  FakeHttpPeer peer;
  peer.Fallback(Answer::Text(200, "ok"));
  Client c(NewRetryTransport(SharedTransport()));
  struct Case {
    const char* name;
    std::string field, value, want;  // want: the field as the error names it
  };
  // The NUL case passes a length of 3, since a string built from the bare literal would stop after
  // the 7.
  const Case cases[] = {
      {"LF in a value", "Authorization", "Bearer t\nX-Injected: 1", "\"Authorization\""},
      {"CR LF in a value", "x-page-id", "7\r\nX-A: 1", "\"x-page-id\""},
      {"NUL in a value", "x-page-id", std::string("7\0x", 3), "\"x-page-id\""},
      {"CR in a name", "X-A\r", "1", "\"X-A\\r\""},
  };
  for (const auto& tc : cases) {
    Request req("GET", peer.URL() + "/orders?token=q");
    req.headers.Set(tc.field, tc.value);
    // The transport is also called directly, without the client's own check in front, to show that
    // it refuses the same fields itself.
    auto direct = CurlTransport().RoundTrip(Bg(), req);
    auto resp = c.Do(Bg(), req);
    for (const auto* r : {&direct, &resp}) {
      ASSERT_FALSE(*r) << tc.name;
      const std::string& msg = r->error().message();
      // The error quotes the field name with control characters escaped, so the name cannot break
      // the message into lines; the checks below keep the value and the query out of it.
      EXPECT_NE(msg.find("header " + tc.want + " holds CR, LF or NUL"), std::string::npos) << tc.name << ": " << msg;
      EXPECT_EQ(msg.find("X-A: 1"), std::string::npos) << tc.name << ": " << msg;
      EXPECT_EQ(msg.find("token=q"), std::string::npos) << tc.name << ": " << msg;
    }
  }
  // Eight calls, two for each case, and none reached the peer.
  EXPECT_EQ(peer.RequestCount(), 0u);

  Request fine("GET", peer.URL() + "/orders");
  // A tab inside a value is allowed; only CR, LF and NUL are refused.
  fine.headers.Set("x-page-id", "7 \t8");
  ASSERT_TRUE(c.Do(Bg(), fine));
}

// Real timers: the retrying stage over libcurl.
TEST(RetryOverNetwork, ThreeAnswers503AreThreeRequestsWithJitteredGaps) {
  FakeHttpPeer peer;
  peer.On("POST", "/events", Answer::Text(503, "indisponível"));
  auto rt = NewRetryTransport(SharedTransport());
  Request req("POST", peer.URL() + "/events");
  req.SetJSON(R"({"ack":[1,2]})");
  // When the attempts run out on a 503, the last answer comes back as a normal response with its
  // body, not as an error.
  auto resp = rt->RoundTrip(Bg(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 503);
  EXPECT_EQ(resp->body, "indisponível");
  auto got = peer.Requests();
  ASSERT_EQ(got.size(), 3u);
  // Each attempt sends the full body again.
  for (const auto& r : got) EXPECT_EQ(r.body, req.body);
  const auto gap1 = got[1].arrived - got[0].arrived;
  const auto gap2 = got[2].arrived - got[1].arrived;
  // The waits before jitter are 300 ms and then 600 ms, and jitter may shorten each to half. That
  // gives 150 to 300 ms for the first gap and 300 to 600 ms for the second, with 150 ms of slack
  // for a slow machine.
  EXPECT_GE(gap1, 150ms);
  EXPECT_LE(gap1, 300ms + 150ms);
  EXPECT_GE(gap2, 300ms);
  EXPECT_LE(gap2, 600ms + 150ms);
}

TEST(RetryOverNetwork, RefusedConnectionGivesTheThirdErrorAfterTheWaits) {
  auto rt = NewRetryTransport(SharedTransport());
  const auto start = std::chrono::steady_clock::now();
  auto resp = rt->RoundTrip(Bg(), Request("GET", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  // What comes back is the failure of the connection, not a cancelled wait.
  EXPECT_FALSE(core::Is(resp.error(), core::ErrCanceled));
  // Two waits lie between three attempts: at least 150 + 300 = 450 ms and at most 300 + 600 = 900
  // ms, plus 300 ms of slack.
  EXPECT_GE(took, 450ms);
  EXPECT_LE(took, 900ms + 300ms);
}

}  // namespace
}  // namespace quintaro::httpx
