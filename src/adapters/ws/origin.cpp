#include "adapters/ws/origin.hpp"

#include <cctype>

#include "logging/logger.hpp"

namespace quintaro::ws {

namespace {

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

std::optional<std::string> OriginHost(std::string_view origin) {
  for (unsigned char c : origin) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  // scheme ":" ...
  std::size_t i = 0;
  if (origin.empty()) return std::string();
  if (!std::isalpha(static_cast<unsigned char>(origin[0]))) {
    if (origin[0] == ':') return std::nullopt;  // missing protocol scheme
    return std::string();                        // a relative reference: no host
  }
  while (i < origin.size() &&
         (std::isalnum(static_cast<unsigned char>(origin[i])) || origin[i] == '+' || origin[i] == '-' || origin[i] == '.')) {
    ++i;
  }
  if (i >= origin.size() || origin[i] != ':') return std::string();
  std::string_view rest = origin.substr(i + 1);
  if (!rest.starts_with("//")) return std::string();  // "localhost:3000": scheme "localhost", no host
  rest.remove_prefix(2);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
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
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (!AllDigits(port)) return std::nullopt;
  if (!ValidHostChars(host)) return std::nullopt;
  return std::string(host);
}

bool IsLocalOriginHost(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == kWebViewOriginHost;
}

bool CheckWSOrigin(const std::optional<std::string>& origin) {
  if (!origin) return true;
  if (auto host = OriginHost(*origin); host && IsLocalOriginHost(*host)) return true;
  logging::WithComponent("ws").Warn("origem WebSocket rejeitada", {{"origin", *origin}, {"code", "WS_ORIGIN_REJECTED"}});
  return false;
}

}  // namespace quintaro::ws
