/*
 * Holds a machine-wide name by keeping a listening socket bound to it, and answers one-line
 * requests over that same socket. TryLock binds the socket and hands its descriptor to the
 * InstanceLock it returns; Serve polls it on a background thread, and Release joins that thread
 * before closing it. AskRunningCopy is the client side: it connects, sends a line and waits for
 * one back. Both sides check the peer's user before exchanging data.
 */
#include "desktop/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quintaro::desktop {
namespace {

// Abstract names carry a leading NUL and are not files: nothing to clean up, nothing to hijack on disk.
// The name is the same for every user: one copy per machine, since the copies share the local
// API's port. Only a peer of the same user is answered, so another user's copy just learns that
// one runs.
socklen_t AbstractAddress(std::string_view name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // Each byte counted here is part of an abstract name, trailing NULs included, so the length
  // stops right after the text: 5 characters give the offset plus 6.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// A failed credential lookup counts as another user.
bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  // One deadline covers the whole line, so a peer sending a byte at a time cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[256];
  while (line.size() < 4096) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t n = read(fd, buf, sizeof buf);
    // A peer that closes without a newline still gets its partial line accepted; with nothing
    // received there is no line.
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') return line;
      line.push_back(buf[i]);
    }
  }
  return std::nullopt;
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has hung up into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Members are destroyed in reverse order, so the thread is joined while the flag it reads still
// exists.
struct InstanceLock::Server {
  std::atomic<bool> stopping{false};
  std::jthread thread;
};

InstanceLock::InstanceLock(int fd) : fd_(fd) {}

InstanceLock::~InstanceLock() { Release(); }

void InstanceLock::Serve(RequestHandler handler) {
  if (fd_ < 0 || server_) return;
  server_ = std::make_unique<Server>();
  int fd = fd_;
  Server* srv = server_.get();
  server_->thread = std::jthread([fd, srv, handler = std::move(handler)] {
    while (!srv->stopping.load()) {
      pollfd p{fd, POLLIN, 0};
      // Waking every 200 ms lets the loop notice `stopping`, so an idle server ends within about
      // that time.
      if (poll(&p, 1, 200) <= 0) continue;
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (SameUser(c)) {
        if (auto req = ReadLine(c, std::chrono::seconds(2))) WriteAll(c, handler(*req) + "\n");
      }
      close(c);
    }
  });
}

void InstanceLock::Release() {
  if (server_) {
    server_->stopping = true;
    // The join comes before the close, so the thread never polls a closed or reused descriptor.
    // For the same reason the request handler must not call Release: the thread would be joining
    // itself.
    server_.reset();  // joins
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

std::chrono::milliseconds LockPatience() {
  const char* v = std::getenv(std::string(kRelaunchMarker).c_str());
  if (!v) return std::chrono::milliseconds(0);
  std::string_view s(v);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s.empty() ? std::chrono::milliseconds(0) : std::chrono::milliseconds(20000);
}

std::unique_ptr<InstanceLock> TryLock(std::string_view name, std::chrono::milliseconds patience,
                                      std::chrono::milliseconds retry) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_un addr;
      socklen_t len = AbstractAddress(name, addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 8) == 0) {
        return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
      }
      close(fd);
    }
    // Checked after the attempt, so zero patience still gives one try. With 20 s and a 500 ms
    // retry there are about 40.
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(retry);
  }
}

std::optional<std::string> AskRunningCopy(std::string_view name, std::string_view request,
                                          std::chrono::milliseconds timeout) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un addr;
  socklen_t len = AbstractAddress(name, addr);
  std::optional<std::string> reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && SameUser(fd)) {
    WriteAll(fd, std::string(request) + "\n");
    reply = ReadLine(fd, timeout);
  }
  close(fd);
  return reply;
}

}  // namespace quintaro::desktop
