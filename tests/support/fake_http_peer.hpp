#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests that talk to a remote peer (marketplaces, Loki, the
// update hub). It listens on a port of its own choosing, answers from scripted routes and records every request.
//
//   FakeHttpPeer peer;
//   peer.Queue("POST", "/oauth/token", {Answer::Status(503).WithHeader("Retry-After", "1"),
//                                       Answer::Json(200, R"({"accessToken":"t"})")});
//   peer.On("GET", "/orders", Answer::Json(200, "[]"));          // answered every time
//   peer.OnPrefix("GET", "/orders/", [](const RecordedRequest& r) { return Answer::Json(200, ...); });
//   client.BaseURL(peer.URL());  ...
//   ASSERT_TRUE(peer.WaitFor(3, 2s));
//   EXPECT_EQ(peer.Requests()[0].headers.Get("authorization"), "Bearer t");
//
// Choosing an answer for a request: the route with the exact method and raw target (query included) first,
// then the prefix routes, longest prefix first, then the fallback (404 unless set). Method "*" matches any
// method. A route answers from its queue of one-shot answers first, then with its handler or its default
// answer; a route with neither left is passed over. Each connection runs on a thread of its own and stays
// open between requests while the client keeps it alive.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_headers.hpp"

namespace quintaro::testsupport {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  HttpHeaders headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  std::size_t connection = 0;  // which accepted connection carried it, counted from 1

  std::string Path() const;   // target up to "?"
  std::string Query() const;  // after "?", empty without one
  std::optional<std::string> Header(std::string_view name) const { return headers.Get(name); }
};

struct Answer {
  int status = 200;
  HttpHeaders headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // waited before answering (Stop cuts it short)
  bool close = false;                  // answer with "Connection: close" and close afterwards
  bool drop = false;                   // close the connection without answering
  std::optional<std::string> raw;      // written as is instead of an HTTP answer, then the connection closes

  static Answer Status(int status) { return Answer{.status = status}; }
  static Answer Text(int status, std::string body);
  static Answer Json(int status, std::string body);
  static Answer Drop();
  static Answer Raw(std::string bytes);

  Answer&& WithHeader(std::string_view name, std::string_view value) &&;
  Answer&& WithDelay(std::chrono::milliseconds d) &&;
  Answer&& WithClose() &&;
  Answer& WithHeader(std::string_view name, std::string_view value) &;
  Answer& WithDelay(std::chrono::milliseconds d) &;
};

using Handler = std::function<Answer(const RecordedRequest&)>;

class FakeHttpPeer {
 public:
  // Starts listening on 127.0.0.1 at a free port. Throws std::runtime_error when it cannot.
  FakeHttpPeer();
  ~FakeHttpPeer();
  FakeHttpPeer(const FakeHttpPeer&) = delete;
  FakeHttpPeer& operator=(const FakeHttpPeer&) = delete;

  std::uint16_t Port() const;
  // "http://127.0.0.1:PORT" (no trailing slash).
  std::string URL() const;

  // The default answer of an exact route, given every time its queue is empty.
  void On(std::string_view method, std::string_view target, Answer answer);
  void On(std::string_view method, std::string_view target, Handler handler);
  // One-shot answers of an exact route, used up in order before its default.
  void Queue(std::string_view method, std::string_view target, std::vector<Answer> answers);
  void OnPrefix(std::string_view method, std::string_view prefix, Answer answer);
  void OnPrefix(std::string_view method, std::string_view prefix, Handler handler);
  void QueuePrefix(std::string_view method, std::string_view prefix, std::vector<Answer> answers);
  // The answer when no route matches; 404 with an empty body by default.
  void Fallback(Answer answer);
  void Fallback(Handler handler);
  // Forgets every route and recorded request (the request observer stays).
  void Reset();
  // Called on the serving thread with each request as it is recorded, before its answer is chosen
  // (a harness keeping its own log of the calls, with names of its own for them).
  void OnRequest(std::function<void(const RecordedRequest&)> observer);

  // A copy of every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // Only those with this method and path (target without the query).
  std::vector<RecordedRequest> Requests(std::string_view method, std::string_view path) const;
  std::size_t RequestCount() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far (to see keep-alive at work).
  std::size_t ConnectionCount() const;

  // Stops listening and closes every connection, cutting delays short; idempotent, also run by the destructor.
  void Stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quintaro::testsupport
