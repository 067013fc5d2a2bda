/*
 * Decides whether a WebSocket upgrade comes from a page of the program itself. The origin is split
 * into scheme, host and port, the Host header into host and port, and the two are compared; an
 * origin or header that fails to parse ends in a refusal. A port left out is filled in with a
 * default before comparing. Nothing is kept between calls.
 */
#include "adapters/ws/origin.hpp"

#include <cctype>

#include "logging/logger.hpp"

namespace quintaro::ws {

namespace {

// An empty host passes, as do bytes from 0x80 up; space, control characters and the listed
// punctuation do not.
bool ValidHostChars(std::string_view h) {
  for (unsigned char c : h) {
    if (c < 0x21 || c == 0x7f) return false;
    if (c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' ||
        c == '}' || c == '%') {
      return false;
    }
  }
  return true;
}

bool AllDigits(std::string_view s) {
  for (unsigned char c : s) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

}  // namespace

namespace {

struct OriginParts {
  std::string scheme;  // lower case
  std::string host;    // letter case kept; empty when the origin has no authority
  std::string port;    // empty when none is written
};

// nullopt means malformed; a default OriginParts means the text parses but names no host.
// CheckWSOrigin refuses both, since an empty host is not a local one.
std::optional<OriginParts> ParseOrigin(std::string_view origin) {
  for (unsigned char c : origin) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  // scheme ":" ...
  std::size_t i = 0;
  if (origin.empty()) return OriginParts{};
  if (!std::isalpha(static_cast<unsigned char>(origin[0]))) {
    if (origin[0] == ':') return std::nullopt;  // missing protocol scheme
    return OriginParts{};                        // a relative reference: no host
  }
  while (i < origin.size() &&
         (std::isalnum(static_cast<unsigned char>(origin[i])) || origin[i] == '+' || origin[i] == '-' || origin[i] == '.')) {
    ++i;
  }
  if (i >= origin.size() || origin[i] != ':') return OriginParts{};
  OriginParts out;
  for (char c : origin.substr(0, i)) out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = origin.substr(i + 1);
  if (!rest.starts_with("//")) return OriginParts{};  // "localhost:3000": scheme "localhost", no host
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The path is already cut off, so an '@' in it does not count; cutting at the last one leaves
  // LOCALHOST:1 from user@LOCALHOST:1.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8740" `close` is 4, so the host is the 3 characters "::1" and `after` is ":8740".
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    // An IPv6 address needs brackets: "::1" splits at its last colon into host ":" and port "1",
    // and the colon left in the host gives it away.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (!AllDigits(port)) return std::nullopt;
  if (!ValidHostChars(host)) return std::nullopt;
  out.host = std::string(host);
  out.port = std::string(port);
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The Host header's host (lower case, brackets off) and port ("80" when none is written).
std::optional<std::pair<std::string, std::string>> SplitHostHeader(std::string_view h) {
  std::string_view host = h;
  std::string_view port;
  if (h.starts_with('[')) {
    auto close = h.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = h.substr(1, close - 1);
    auto after = h.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = h.rfind(':'); colon != std::string_view::npos) {
    host = h.substr(0, colon);
    port = h.substr(colon + 1);
  }
  if (host.empty() || !AllDigits(port)) return std::nullopt;
  return std::pair{Lower(host), port.empty() ? std::string("80") : std::string(port)};
}

// A page of the program's own origin: a local host and the port the upgrade came to, over http(s).
// The host is either the one the request names or the web view's own.
bool OwnOrigin(const OriginParts& o, std::string_view host_header) {
  if ((o.scheme != "http" && o.scheme != "https") || !IsLocalOriginHost(o.host)) return false;
  auto target = SplitHostHeader(host_header);
  if (!target) return false;
  const std::string port = o.port.empty() ? (o.scheme == "https" ? "443" : "80") : o.port;
  if (port != target->second) return false;
  return o.host == target->first || o.host == kWebViewOriginHost;
}

}  // namespace

std::optional<std::string> OriginHost(std::string_view origin) {
  auto parts = ParseOrigin(origin);
  if (!parts) return std::nullopt;
  return parts->host;
}

bool IsLocalOriginHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == kWebViewOriginHost;
}

bool CheckWSOrigin(const std::optional<std::string>& origin, std::string_view host_header) {
  if (!origin) return true;
  if (auto parts = ParseOrigin(*origin); parts && OwnOrigin(*parts, host_header)) return true;
  logging::WithComponent("ws").Warn("origem WebSocket rejeitada", {{"origin", *origin}, {"code", "WS_ORIGIN_REJECTED"}});
  return false;
}

}  // namespace quintaro::ws
