#pragma once
// What goes over the wire: a request with its body held in memory (so any stage can send it again)
// and a response whose body was read up to the request's cap.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/headers.hpp"

namespace quintaro::httpx {

using Headers = core::Headers;

// Bodies larger than this are cut unless the request names its own cap.
inline constexpr std::size_t kDefaultMaxResponseBytes = 8 * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Response bytes kept; anything beyond is dropped without an error (`Response::truncated`).
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  // When set, response body chunks go here instead of `Response::body` (still within the cap);
  // returning false aborts the transfer with an error. Used for downloads straight to a file.
  std::function<bool(std::string_view chunk)> body_sink;
  // Called once, before the first body byte, with the final response's status and fields (a
  // download learns the declared length here); returning false aborts the transfer with an error.
  std::function<bool(int status, const Headers& headers)> on_body_start;
  bool follow_redirects = true;

  Request() = default;
  Request(std::string m, std::string u) : method(std::move(m)), url(std::move(u)) {}

  // "Authorization: Basic base64(user:password)".
  Request& SetBasicAuth(std::string_view user, std::string_view password);
  // The body as a JSON text with its content type.
  Request& SetJSON(std::string json);
  // The body as application/x-www-form-urlencoded, fields in the given order.
  Request& SetForm(const std::vector<std::pair<std::string, std::string>>& fields);
  // The same with the keys sorted (a key's values in insertion order).
  Request& SetFormValues(const core::FormValues& values);
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  bool truncated = false;  // the body was longer than the request's cap

  std::optional<std::string> Header(std::string_view name) const { return headers.Get(name); }
  bool OK() const { return status >= 200 && status < 300; }
};

// Refuses a request whose header names or values hold CR, LF or NUL: sent as given, such a value
// (a token or an id read from somewhere nobody checked) would add header lines of its own. The
// error names the field, never its value.
core::Result<void> CheckHeaderFields(const Request& req);

// application/x-www-form-urlencoded, fields in the given order.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// The URL without user information, query and fragment: safe to quote in an error.
std::string RedactURL(std::string_view url);
// The host (with port when given) of an absolute URL; empty when there is none.
std::string URLHost(std::string_view url);

}  // namespace quintaro::httpx
