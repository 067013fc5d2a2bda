/*
 * Passes messages from the hub to one client's writer through a bounded queue. Each change is made
 * under mu_, and the wake callback then runs after the lock is released.
 */
#include "adapters/ws/client.hpp"

namespace quintaro::ws {

Client::Client(std::string id, std::size_t capacity) : id_(std::move(id)), capacity_(capacity) {}

bool Client::Offer(Message msg) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(msg));
  }
  Wake();
  return true;
}

void Client::CloseSend() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
  }
  Wake();
}

std::optional<Client::Next> Client::TryNext() {
  std::lock_guard lk(mu_);
  if (!queue_.empty()) {
    // Queued messages go out before the closed mark, even when CloseSend has already run.
    Next n{queue_.front(), false};
    queue_.pop_front();
    return n;
  }
  if (closed_) return Next{nullptr, true};
  return std::nullopt;
}

void Client::SetWake(std::function<void()> wake) {
  {
    std::lock_guard lk(mu_);
    wake_ = std::move(wake);
  }
  Wake();  // anything queued before the writer existed
}

std::size_t Client::Pending() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

void Client::Wake() {
  // The callback is copied and run unlocked because it may call TryNext, which takes the same
  // non-recursive mutex.
  std::function<void()> w;
  {
    std::lock_guard lk(mu_);
    w = wake_;
  }
  if (w) w();
}

}  // namespace quintaro::ws
