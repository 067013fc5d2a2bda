/*
 * Builds a request as text, sends it over a fresh loopback socket and splits what comes back into
 * status, headers and body. Reading ends when the peer closes, not at a Content-Length, which is
 * why Do asks for "Connection: close". A failed connection shows as status 0 with an empty raw
 * text.
 */
#pragma once
// Raw HTTP/1.1 over loopback for the server tests: one request, one connection, the answer parsed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi::testing {

struct RawAnswer {
  int status = 0;
  Headers headers;
  std::string body;
  std::string raw;
};

// Returns a connected socket that the caller must close, or -1 when the connection fails.
inline int Dial(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Each receive waits at most ten seconds, so a server that keeps the connection open cannot hang
  // the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

inline std::string ReadAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    // Close, error and time-out all end the loop alike; whatever arrived before is still returned.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

inline RawAnswer Parse(const std::string& raw) {
  RawAnswer a;
  a.raw = raw;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.size() < 12) return a;
  // "HTTP/1.1 " takes nine characters, so the three status digits start at offset 9 and the text
  // needs at least 12.
  a.status = std::stoi(raw.substr(9, 3));
  std::string_view head(raw.data(), head_end);
  auto line_end = head.find("\r\n");
  while (line_end != std::string_view::npos) {
    // The head stops before the blank line, so the last header has no line break after it: `next`
    // is npos, the line runs to the end, and the loop stops after adding it.
    auto next = head.find("\r\n", line_end + 2);
    auto line = head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      a.headers.Add(line.substr(0, colon), v);
    }
    line_end = next;
  }
  // The body is kept as received; a chunked one would still hold its chunk sizes.
  a.body = raw.substr(head_end + 4);
  return a;
}

// Sends `request` exactly as given (the caller writes the head) and reads until the server closes.
inline RawAnswer SendRaw(std::uint16_t port, std::string_view request) {
  int fd = Dial(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  auto raw = ReadAll(fd);
  ::close(fd);
  return Parse(raw);
}

// A request with "Host: 127.0.0.1" and "Connection: close" added.
inline RawAnswer Do(std::uint16_t port, std::string_view method, std::string_view target,
                    std::initializer_list<std::pair<std::string, std::string>> headers = {},
                    std::string_view body = {}) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : headers) {
    // A Host from the caller, in whatever letter case, replaces the default, so a test can send a
    // foreign or repeated one.
    if (core::EqualFoldASCII(k, "Host")) has_host = true;
    req += k + ": " + v + "\r\n";
  }
  if (!has_host) req += "Host: 127.0.0.1\r\n";
  if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  return SendRaw(port, req);
}

// Searching from the end also handles IPv6: "[::1]:8080" gives 8080.
inline std::uint16_t PortOf(const std::string& addr) {
  return static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

}  // namespace quintaro::httpapi::testing
