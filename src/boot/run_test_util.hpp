#pragma once
// The process environment of an in-process boot::Run: a free loopback port, temporary runtime,
// env and log folders, a database address nobody answers on, and the test API key.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace quintaro::boot::testing {

namespace fs = std::filesystem;

inline std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class RunEnv {
 public:
  RunEnv() : port(FreePort()) {
    addr = "127.0.0.1:" + std::to_string(port);
    ::setenv("QUINTARO_HTTP_ADDR", addr.c_str(), 1);
    ::setenv("QUINTARO_RUNTIME_DIR", dir.Str().c_str(), 1);
    ::setenv("QUINTARO_ENV_DIR", dir.Str().c_str(), 1);
    ::setenv("QUINTARO_LOG_DIR", (dir / "logs").c_str(), 1);
    ::setenv("QUINTARO_DATABASE_DSN", "u:p@tcp(127.0.0.1:1)/food", 1);
    ::setenv("QUINTARO_API_KEY", "test-key", 1);
    ::setenv("LOKI_ENDPOINT", "", 1);
    ::unsetenv("QUINTARO_AWAIT_BIND");
  }
  std::string LogText() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir / "logs")) {
      if (e.is_regular_file()) all += testsupport::ReadFile(e.path());
    }
    return all;
  }
  testsupport::TempDir dir;
  std::uint16_t port;
  std::string addr;
};

}  // namespace quintaro::boot::testing
