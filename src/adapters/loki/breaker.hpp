#pragma once
// Stops pushing for a while when the server keeps failing: `threshold` failed batches in a row
// open it; after `cooldown` one trial batch goes out, and its failure opens it again at once.
#include <chrono>
#include <functional>
#include <mutex>

namespace quintaro::loki {

class Breaker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using NowFunc = std::function<TimePoint()>;
  enum class State { kClosed, kOpen, kHalfOpen };

  Breaker(int threshold, std::chrono::nanoseconds cooldown, NowFunc now);

  bool Allow();
  void OnSuccess();
  void OnFailure();
  State state() const;

 private:
  mutable std::mutex mu_;
  State state_ = State::kClosed;
  int failures_ = 0;
  int threshold_;
  std::chrono::nanoseconds cooldown_;
  TimePoint opened_at_{};
  NowFunc now_;
};

}  // namespace quintaro::loki
