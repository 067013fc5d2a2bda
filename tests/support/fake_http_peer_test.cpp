/*
 * Exercises the scripted peer over real loopback connections with libcurl as the client. The cases
 * cover the order in which answers are chosen, what gets recorded, abnormal endings of a
 * connection, the observer's timing, and stopping during a delay. Several of them count
 * connections, so it matters whether calls share one Client, which can reuse its connection, or
 * each make a new one.
 */
#include "support/fake_http_peer.hpp"

#include <curl/curl.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quintaro::testsupport {
namespace {

using namespace std::chrono_literals;

// A minimal libcurl caller; one easy handle per Client so consecutive calls reuse the connection.
class Client {
 public:
  // `status` stays 0 when no response came back, so `code` is the field to check for transport
  // failures.
  struct Reply {
    long status = 0;
    std::string body;
    std::string headers;
    CURLcode code = CURLE_OK;
  };

  Client() : h_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(h_); }

  // The handle keeps its options between calls, so each call sets them all again. libcurl does not
  // copy the URL-independent pointers for body and header list, which therefore have to live until
  // curl_easy_perform returns.
  Reply Do(const std::string& method, const std::string& url, const std::string& body = {},
           std::initializer_list<std::string> headers = {}) {
    Reply r;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
    // A peer that never answers shows up as a failed `code` after 5 seconds instead of hanging the
    // test.
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, 5000L);
    // Keeps libcurl from using signals, which matters because some tests call this from several
    // threads.
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    if (!body.empty()) {
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else {
      // Clears the body pointer left by an earlier call on this handle, whose string may be gone.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, 0L);
    }
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &r.headers);
    r.code = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    return r;
  }

 private:
  // libcurl treats a return value other than the number of bytes it passed in as an error and
  // aborts the transfer.
  static size_t Append(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
  }
  CURL* h_;
};

TEST(FakeHttpPeer, QueueThenDefaultAndRecordsEveryRequest) {
  FakeHttpPeer peer;
  // Queue and On address the same route here: calls 0 and 1 use up the two 503 answers, calls 2
  // and 3 get the default.
  peer.Queue("POST", "/token", {Answer::Status(503).WithHeader("Retry-After", "2"), Answer::Status(503)});
  peer.On("POST", "/token", Answer::Json(200, R"({"ok":true})"));

  Client c;
  std::vector<long> statuses;
  for (int i = 0; i < 4; ++i) {
    auto r = c.Do("POST", peer.URL() + "/token", "grant=x", {"X-Trace: abc"});
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    statuses.push_back(r.status);
    if (i == 0) {
      EXPECT_NE(r.headers.find("Retry-After: 2"), std::string::npos) << r.headers;
    }
    if (i == 2) {
      EXPECT_EQ(r.body, R"({"ok":true})");
      EXPECT_NE(r.headers.find("Content-Type: application/json"), std::string::npos) << r.headers;
    }
  }
  EXPECT_EQ(statuses, (std::vector<long>{503, 503, 200, 200}));

  const auto reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/token");
  EXPECT_EQ(reqs[0].body, "grant=x");
  // Sent as "X-Trace" and looked up in two other spellings, to show that the case of a header name
  // does not matter.
  EXPECT_EQ(reqs[0].Header("x-trace"), "abc");
  EXPECT_EQ(reqs[0].headers.Get("X-TRACE"), "abc");
  EXPECT_LE(reqs[0].arrived, reqs[3].arrived);
  // One easy handle keeps its connection alive between calls.
  EXPECT_EQ(peer.ConnectionCount(), 1u);
  EXPECT_EQ(reqs[3].connection, 1u);
}

TEST(FakeHttpPeer, RoutePrecedence) {
  FakeHttpPeer peer;
  peer.OnPrefix("GET", "/orders", Answer::Text(200, "short prefix"));
  // "/orders/" is 8 characters long, so substr(8) of "/orders/42" leaves "42".
  peer.OnPrefix("GET", "/orders/", [](const RecordedRequest& r) {
    return Answer::Text(200, "order " + r.Path().substr(8) + " q=" + r.Query());
  });
  // An exact route compares the query too, so "?x=2" misses it and lands on the "/orders/" prefix.
  peer.On("GET", "/orders/42?x=1", Answer::Text(200, "exact"));
  peer.On("*", "/any", Answer::Text(202, "any method"));
  peer.Queue("GET", "/once", {Answer::Text(200, "first")});  // falls through once used up

  struct Case {
    std::string method, target;
    long status;
    std::string body;
  };
  // Order matters: the two "/once" rows rely on the first using up the only queued answer. POST
  // "/orders/1" gets 404 because both prefix routes are for GET.
  const Case cases[] = {
      {"GET", "/orders/42?x=1", 200, "exact"},
      {"GET", "/orders/42?x=2", 200, "order 42 q=x=2"},
      {"GET", "/orders?page=1", 200, "short prefix"},
      {"DELETE", "/any", 202, "any method"},
      {"POST", "/orders/1", 404, ""},
      {"GET", "/once", 200, "first"},
      {"GET", "/once", 404, ""},
  };
  Client c;
  for (const auto& tc : cases) {
    auto r = c.Do(tc.method, peer.URL() + tc.target);
    ASSERT_EQ(r.code, CURLE_OK) << tc.method << " " << tc.target;
    EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.target;
    EXPECT_EQ(r.body, tc.body) << tc.method << " " << tc.target;
  }

  peer.Fallback(Answer::Text(418, "teapot"));
  EXPECT_EQ(c.Do("GET", peer.URL() + "/nothing").status, 418);
  // The rows with "?x=1" and "?x=2" both count, since this lookup ignores the query.
  EXPECT_EQ(peer.Requests("GET", "/orders/42").size(), 2u);
}

TEST(FakeHttpPeer, DropCloseAndRaw) {
  FakeHttpPeer peer;
  peer.On("GET", "/drop", Answer::Drop());
  peer.On("GET", "/close", Answer::Text(200, "bye").WithClose());
  // Promises 10 bytes but sends the 5 of "short" before the connection closes, which libcurl
  // reports as a partial file.
  peer.On("GET", "/raw", Answer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort"));
  Client c;
  EXPECT_EQ(c.Do("GET", peer.URL() + "/drop").code, CURLE_GOT_NOTHING);
  EXPECT_EQ(c.Do("GET", peer.URL() + "/close").status, 200);
  EXPECT_EQ(c.Do("GET", peer.URL() + "/close").status, 200);
  EXPECT_EQ(c.Do("GET", peer.URL() + "/raw").code, CURLE_PARTIAL_FILE);
  // Each of the four answers ends its connection, so even a shared handle has to connect anew
  // every time.
  EXPECT_EQ(peer.ConnectionCount(), 4u);
}

// The observer notes each request before its answer is chosen, so a harness keeping its own log has
// the call in it by the time the client holds the answer, dropped connections included.
TEST(FakeHttpPeer, ObserverSeesEachRequestBeforeItsAnswer) {
  FakeHttpPeer peer;
  // The observer and the handler run on the peer's serving threads, while the test reads `seen` on
  // its own.
  std::mutex mu;
  std::vector<std::string> seen;
  peer.OnRequest([&](const RecordedRequest& r) {
    std::lock_guard lk(mu);
    seen.push_back(r.method + " " + r.target);
  });
  // Answers with the size of the log at that moment, so the body "1" proves the observer had run
  // before the handler.
  peer.On("GET", "/seen", [&](const RecordedRequest&) {
    std::lock_guard lk(mu);
    return Answer::Text(200, std::to_string(seen.size()));
  });
  peer.OnPrefix("GET", "/drop", Answer::Drop());
  EXPECT_EQ(Client().Do("GET", peer.URL() + "/seen").body, "1");
  // A fresh connection: curl tries a request again when a reused one ends without an answer.
  EXPECT_EQ(Client().Do("GET", peer.URL() + "/drop?a=1").code, CURLE_GOT_NOTHING);
  std::lock_guard lk(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /seen", "GET /drop?a=1"}));
}

TEST(FakeHttpPeer, StopCutsDelaysShortAndWaitForTimesOut) {
  auto peer = std::make_unique<FakeHttpPeer>();
  peer->On("GET", "/slow", Answer::Text(200, "late").WithDelay(10s));
  // No request has been sent yet, so this wait must run out.
  EXPECT_FALSE(peer->WaitFor(1, 50ms));

  auto call = std::async(std::launch::async, [url = peer->URL()] { return Client().Do("GET", url + "/slow"); });
  // Makes sure the request has been recorded before Stop is called; otherwise the call might not
  // have reached the peer at all.
  ASSERT_TRUE(peer->WaitFor(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  peer->Stop();
  // Far below the scripted 10 seconds, so Stop cannot have sat the delay out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const auto r = call.get();
  // The connection closes without an answer; which error libcurl reports for that is left open.
  EXPECT_NE(r.code, CURLE_OK);
  peer.reset();  // a second stop in the destructor is harmless
}

TEST(FakeHttpPeer, ReportsDelayAndConcurrentConnections) {
  FakeHttpPeer peer;
  peer.On("GET", "/wait", Answer::Text(200, "ok").WithDelay(200ms));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Client::Reply>> calls;
  for (int i = 0; i < 4; ++i) {
    // Each call has its own Client because an easy handle must not be used by two threads at once;
    // this also gives the four connections counted below.
    calls.push_back(std::async(std::launch::async, [&] { return Client().Do("GET", peer.URL() + "/wait"); }));
  }
  for (auto& f : calls) EXPECT_EQ(f.get().status, 200);
  const auto took = std::chrono::steady_clock::now() - start;
  // Holds however the threads are scheduled, as the clock started before any call and each answer
  // waits 200 ms.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 3s);  // served side by side, not one after the other
  EXPECT_EQ(peer.ConnectionCount(), 4u);
}

}  // namespace
}  // namespace quintaro::testsupport
