/*
 * Gives handlers the decoded parts of a request and buffers their answer. Query parameters are
 * searched in the raw query at each call, while path values come from the params already stored in
 * the request. The writer fixes its status once and appends body text, and PlainError builds a
 * complete error answer on top of it.
 */
#include "adapters/httpapi/http.hpp"

#include "core/encoding.hpp"

namespace quintaro::httpapi {

namespace {

std::optional<std::string> QueryPart(std::string_view s) {
  auto r = core::QueryUnescape(s);
  return r ? std::optional<std::string>(std::move(*r)) : std::nullopt;
}

}  // namespace

std::optional<std::string> PathUnescape(std::string_view s) {
  auto r = core::PathUnescape(s);
  return r ? std::optional<std::string>(std::move(*r)) : std::nullopt;
}

// Splits on '&' and '=' before decoding, so an escaped "%26" stays inside its value. With
// "a=1&a=2" the key "a" gives "1".
std::string Request::QueryValue(std::string_view key) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto k = QueryPart(pair.substr(0, eq));
    // A key that does not decode is skipped, but the first matching key ends the search: without
    // '=' or with a malformed value it gives "", even if a later duplicate is well formed.
    if (!k || *k != key) continue;
    if (eq == std::string_view::npos) return "";
    return QueryPart(pair.substr(eq + 1)).value_or("");
  }
  return "";
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

void ResponseWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
}

void ResponseWriter::Write(std::string_view data) {
  // Even an empty write settles the status at 200, and a later WriteHeader is then ignored.
  if (status_ == 0) status_ = 200;
  body_.append(data);
}

std::string_view StatusText(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

void PlainError(ResponseWriter& w, std::string_view text, int status) {
  // A length set earlier for another body would not match the text written here.
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
  w.Write("\n");
}

}  // namespace quintaro::httpapi
