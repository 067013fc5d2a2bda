/*
 * A mutex guards the state shared by concurrent callers, who ask Allow before sending and report
 * through OnSuccess or OnFailure. No timer runs: an open breaker turns half-open inside the first
 * Allow made once the cooldown has passed.
 */
#include "adapters/loki/breaker.hpp"

namespace quintaro::loki {

Breaker::Breaker(int threshold, std::chrono::nanoseconds cooldown, NowFunc now)
    : threshold_(threshold), cooldown_(cooldown), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

bool Breaker::Allow() {
  std::lock_guard lk(mu_);
  if (state_ == State::kOpen) {
    if (now_() - opened_at_ < cooldown_) return false;
    state_ = State::kHalfOpen;
  }
  return true;
}

void Breaker::OnSuccess() {
  std::lock_guard lk(mu_);
  state_ = State::kClosed;
  failures_ = 0;
}

void Breaker::OnFailure() {
  std::lock_guard lk(mu_);
  if (state_ == State::kHalfOpen) {
    state_ = State::kOpen;
    opened_at_ = now_();
    return;
  }
  // With a threshold of 5, four failures leave it closed and the fifth opens it; a success in
  // between restarts the count.
  if (++failures_ >= threshold_) {
    state_ = State::kOpen;
    opened_at_ = now_();
  }
}

Breaker::State Breaker::state() const {
  std::lock_guard lk(mu_);
  return state_;
}

}  // namespace quintaro::loki
