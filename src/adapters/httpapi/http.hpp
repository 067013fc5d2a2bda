#pragma once
// The request and response types every handler of the local API sees. Deliberately free of Boost:
// only server.cpp knows the wire (Beast), so the router, the middleware and the routes compile fast.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/ws/io_loop.hpp"
#include "core/context.hpp"
#include "core/headers.hpp"

namespace quintaro::httpapi {

using Headers = core::Headers;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target as sent ("/v1/orders?status=P")
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the text after '?', raw
  Headers headers;
  std::string body;
  std::string remote_addr;
  core::Context ctx = core::Context::Background();

  // Takes the connection over for a protocol switch (the WebSocket upgrade): the socket's
  // descriptor, which the caller now owns, the bytes the server had already read past the request
  // head, and the server's event loop. nullopt when this request cannot be taken over (or the cap
  // of upgraded connections is reached). After a successful call the server writes nothing more on
  // the connection.
  using Taken = ws::TakenConn;
  std::function<std::optional<Taken>()> take_connection;

  // Values of the `{name}` segments of the matched route pattern.
  std::vector<std::pair<std::string, std::string>> params;

  // The first value of a query parameter, percent-decoded ("" when absent).
  std::string QueryValue(std::string_view key) const;
  // The value of a `{name}` segment of the route ("" when the route has none).
  std::string PathValue(std::string_view name) const;
};

// Collects the answer; the server sends it once the handler returns. It mirrors the streaming
// writer of other HTTP stacks: the first WriteHeader wins, Write without one means 200.
class ResponseWriter {
 public:
  Headers& Header() { return headers_; }
  const Headers& Header() const { return headers_; }
  void WriteHeader(int status);
  void Write(std::string_view data);

  // 0 until a status was written.
  int Status() const { return status_; }
  bool Wrote() const { return status_ != 0; }
  const std::string& Body() const { return body_; }
  std::size_t BodyBytes() const { return body_.size(); }

  // Set when the handler took the connection over; the server then writes nothing.
  void MarkTaken() { taken_ = true; }
  bool Taken() const { return taken_; }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
  bool taken_ = false;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// How much body the handler behind a request reads, asked with the request's head only (method,
// path, query, headers; no body), before any of the body is read: the byte limit, or nullopt when
// the answer does not need the body (an unknown path, a method the route does not take, a missing
// key). The server then answers without reading it and closes the connection. Runs on the event
// loop: it must not block.
using BodyLimit = std::function<std::optional<std::size_t>(const Request& head)>;

// The limit a route gets unless it states its own: enough for a switch or an action.
inline constexpr std::size_t kDefaultBodyLimit = 8 * 1024;
using Middleware = std::function<Handler(Handler)>;

// A status line's reason text ("Not Found").
std::string_view StatusText(int status);

// Writes `text` as a plain-text error answer with a trailing line feed, like net/http's Error.
void PlainError(ResponseWriter& w, std::string_view text, int status);

// Percent-decodes a path; nullopt on a malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);

}  // namespace quintaro::httpapi
