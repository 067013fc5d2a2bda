#pragma once
// One connected interface client as the hub sees it: an id for the logs and a bounded queue of
// encoded messages that the client's writer drains. Only the hub offers to and closes the queue.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quintaro::ws {

using Message = std::shared_ptr<const std::string>;

inline constexpr std::size_t kClientQueue = 32;

class Client {
 public:
  explicit Client(std::string id, std::size_t capacity = kClientQueue);

  const std::string& id() const { return id_; }

  // Hub side. Offer never waits: false when the queue is full (or already closed).
  bool Offer(Message msg);
  // Tells the writer to send a close frame and stop, after what is already queued is gone.
  // Called once, by the hub task.
  void CloseSend();

  // Writer side: the next message, or a closed mark once the queue is closed and empty, or
  // nullopt when there is nothing yet.
  struct Next {
    Message msg;  // null when closed
    bool closed = false;
  };
  std::optional<Next> TryNext();
  // Called (from the hub's thread) whenever something was queued or the queue was closed.
  void SetWake(std::function<void()> wake);

  std::size_t Pending() const;

 private:
  void Wake();

  const std::string id_;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<Message> queue_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace quintaro::ws
