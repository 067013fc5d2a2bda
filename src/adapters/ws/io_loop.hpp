#pragma once
// The one event loop the local server and its WebSocket sessions share: an io_context served by a
// small fixed set of threads. Opaque here; only the two Beast units see its inside
// (io_loop_asio.hpp), so nothing else pays for Asio's headers.
#include <memory>
#include <string>
#include <utility>

#include "core/error.hpp"

namespace quintaro::ws {

class IoLoop;

// A loop with no threads yet.
std::shared_ptr<IoLoop> NewIoLoop();
// Starts `threads` threads running the loop until StopIoLoop; a failure to start them (a thread
// limit) is an error, never an exception. Idempotent.
core::Result<void> StartIoLoop(IoLoop& loop, int threads);
// Stops the loop and joins its threads; what was still pending is dropped with the loop.
void StopIoLoop(IoLoop& loop);

// A connection taken over from the HTTP server for a protocol switch. It owns the descriptor until
// it is handed on: dropped on any error path, the descriptor is closed.
class TakenConn {
 public:
  TakenConn() = default;
  TakenConn(int fd, std::string leftover, std::shared_ptr<IoLoop> loop, std::shared_ptr<void> slot)
      : fd_(fd), leftover_(std::move(leftover)), loop_(std::move(loop)), slot_(std::move(slot)) {}
  TakenConn(TakenConn&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), leftover_(std::move(o.leftover_)), loop_(std::move(o.loop_)),
        slot_(std::move(o.slot_)) {}
  TakenConn& operator=(TakenConn&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
      leftover_ = std::move(o.leftover_);
      loop_ = std::move(o.loop_);
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  TakenConn(const TakenConn&) = delete;
  TakenConn& operator=(const TakenConn&) = delete;
  ~TakenConn() { Reset(); }

  int fd() const { return fd_; }
  // Gives up ownership of the descriptor.
  int Release() { return std::exchange(fd_, -1); }
  // The bytes the server had read past the request head (a first frame sent with the handshake).
  const std::string& leftover() const { return leftover_; }
  const std::shared_ptr<IoLoop>& loop() const { return loop_; }
  // Held for as long as the upgraded connection lives: it counts against the server's cap.
  std::shared_ptr<void> TakeSlot() { return std::move(slot_); }

 private:
  void Reset();
  int fd_ = -1;
  std::string leftover_;
  std::shared_ptr<IoLoop> loop_;
  std::shared_ptr<void> slot_;
};

}  // namespace quintaro::ws
