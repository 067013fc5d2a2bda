#pragma once
// One copy of the program per machine. The lock is an abstract Unix socket named after the lock
// (the same name for every user): the kernel drops it when the process ends, so a crash never
// leaves a stale lock behind. The same socket lets a second copy of the same user ask the first
// to bring its window to the front.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quintaro::desktop {

inline constexpr std::string_view kSingleInstanceName = "Global\\quintaro-zenta-single-instance";
inline constexpr std::string_view kRelaunchMarker = "QUINTARO_AWAIT_BIND";

class InstanceLock {
 public:
  // Answers one request line from another copy of the same user; returns the reply line.
  using RequestHandler = std::function<std::string(std::string_view request)>;

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts answering requests on a thread of its own (peers of another user are refused).
  void Serve(RequestHandler handler);
  // Gives the name up; safe to call more than once.
  void Release();

 private:
  friend std::unique_ptr<InstanceLock> TryLock(std::string_view, std::chrono::milliseconds, std::chrono::milliseconds);
  explicit InstanceLock(int fd);
  struct Server;
  int fd_;
  std::unique_ptr<Server> server_;
};

// One attempt, or attempts every `retry` until `patience` has passed (the relaunch case). nullptr
// when another copy holds the name.
std::unique_ptr<InstanceLock> TryLock(std::string_view name, std::chrono::milliseconds patience,
                                      std::chrono::milliseconds retry);

// The patience the relaunch marker asks for: 20 s when the variable, trimmed, is non-empty.
std::chrono::milliseconds LockPatience();

// Sends one request line to the copy holding `name`; its reply, or nullopt without an answer.
std::optional<std::string> AskRunningCopy(std::string_view name, std::string_view request,
                                          std::chrono::milliseconds timeout);

}  // namespace quintaro::desktop
