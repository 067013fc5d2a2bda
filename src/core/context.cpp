/*
 * Builds contexts as a tree of shared nodes in which ending a node ends everything below it. A
 * child owns its parent, while the parent lists its children by plain pointer, so a node lives as
 * long as a context or descendant uses it and removes itself from the list when destroyed.
 * Cancellation is pushed down the tree at once. Deadlines have no timer: a node ends for that
 * reason when someone polls it or waits on it.
 */
#include "core/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quintaro::core {

struct Context::State {
  std::shared_ptr<State> parent;
  bool cancellable = false;  // false for the root and for value nodes under a root that never ends
  std::optional<TimePoint> deadline;
  std::string key;
  std::string value;
  bool has_value = false;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Error> err;
  // Not owned: owning pointers here would form a cycle with `parent`. The list is guarded by this
  // node's mu.
  std::vector<State*> children;
  std::unique_ptr<std::stop_callback<std::function<void()>>> stop_cb;

  ~State() {
    // Goes first because destroying the callback waits for one running on another thread, which
    // still uses this node.
    stop_cb.reset();
    if (parent && parent->cancellable) {
      // A parent in the middle of Cancel holds this lock, so the node can't disappear while the
      // parent is calling into it.
      std::lock_guard lk(parent->mu);
      auto& c = parent->children;
      c.erase(std::remove(c.begin(), c.end(), this), c.end());
    }
  }

  // Ends this node and every descendant with `e`. Lock order is always ancestor before descendant.
  void Cancel(const Error& e) {
    std::unique_lock lk(mu);
    // The first error wins. Later calls stop here, since the descendants were already reached.
    if (err) return;
    err = e;
    cv.notify_all();
    // The lock stays held, so no child can join or leave the list during the walk.
    for (State* child : children) child->Cancel(e);
  }

  // Ends the node when its deadline has passed; returns the ending error if any.
  std::optional<Error> Poll() {
    {
      std::lock_guard lk(mu);
      if (err) return err;
      if (!deadline || Clock::now() < *deadline) return std::nullopt;
    }
    // Called with the lock released, because Cancel takes it again. Another thread may cancel in
    // between, so err is read afresh and may be ErrCanceled.
    Cancel(ErrDeadlineExceeded);
    std::lock_guard lk(mu);
    return err;
  }

  // Waits until ended or `until`; returns the ending error, if any, at return.
  std::optional<Error> WaitUntil(std::optional<TimePoint> until) {
    std::unique_lock lk(mu);
    // Every wake-up goes through all the checks again, so a spurious one does no harm.
    for (;;) {
      if (err) return err;
      std::optional<TimePoint> limit = until;
      // The nearer limit counts. With `until` in 10 s and the deadline in 3 s, the wait stops at 3
      // s and ends the node; the other way round it stops at 3 s with nullopt and the node lives
      // on.
      if (deadline && (!limit || *deadline < *limit)) limit = deadline;
      if (!limit) {
        cv.wait(lk);
        continue;
      }
      if (Clock::now() >= *limit) {
        if (deadline && Clock::now() >= *deadline) {
          lk.unlock();
          Cancel(ErrDeadlineExceeded);
          lk.lock();
          return err;
        }
        return std::nullopt;
      }
      cv.wait_until(lk, *limit);
    }
  }
};

namespace {

std::shared_ptr<Context::State> MakeChild(const std::shared_ptr<Context::State>& parent, bool cancellable) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent;
  s->deadline = parent->deadline;
  s->cancellable = cancellable || parent->cancellable;
  // A parent that can't end needs no list of children, so the root's doesn't grow with every
  // request.
  if (parent->cancellable) {
    std::lock_guard lk(parent->mu);
    // Checked under the parent's lock: the child either sees the error here or is listed in time
    // for the next Cancel. A parent whose deadline passed unnoticed has no error yet, but the
    // child has inherited that deadline.
    if (parent->err) {
      s->err = parent->err;
    } else {
      parent->children.push_back(s.get());
    }
  }
  return s;
}

Context::CancelFunc CancelOf(const std::shared_ptr<Context::State>& s) {
  // A weak pointer, so a stored cancel function doesn't keep the node alive and does nothing once
  // it is gone.
  std::weak_ptr<Context::State> w = s;
  return [w] {
    if (auto s = w.lock()) s->Cancel(ErrCanceled);
  };
}

}  // namespace

Context Context::Background() {
  // Never destroyed: threads that live as long as the process (the heartbeat, detached workers) may
  // still take it while static objects are torn down at exit.
  static const auto* const root = new std::shared_ptr<State>(std::make_shared<State>());
  return Context(*root);
}

std::optional<Error> Context::Err() const { return state_->Poll(); }

Result<void> Context::Check() const {
  if (auto e = Err()) return std::unexpected(*e);
  return {};
}

// Read without the lock, since the deadline is fixed before the context is handed out.
std::optional<Context::TimePoint> Context::Deadline() const { return state_->deadline; }

std::optional<Context::Clock::duration> Context::Remaining() const {
  if (!state_->deadline) return std::nullopt;
  auto left = *state_->deadline - Clock::now();
  return std::max(left, Clock::duration::zero());
}

// Blocks forever on a context that has no deadline and can't be cancelled, such as the root.
void Context::Wait() const { state_->WaitUntil(std::nullopt); }

bool Context::WaitFor(Clock::duration d) const {
  return state_->WaitUntil(AddSaturating(Clock::now(), d)).has_value();
}

bool Context::SleepFor(Clock::duration d) const { return !WaitFor(d); }

std::optional<std::string> Context::Value(std::string_view key) const {
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    // has_value keeps nodes without a value, whose key is empty, from matching an empty key.
    if (s->has_value && s->key == key) return s->value;
  }
  return std::nullopt;
}

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent) {
  auto s = MakeChild(parent.state_, true);
  return {Context(s), CancelOf(s)};
}

std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent, Context::TimePoint deadline) {
  auto s = MakeChild(parent.state_, true);
  // A deadline can only be brought forward: asking for 10 s under a parent with 5 s left keeps the
  // 5 s.
  if (!s->deadline || deadline < *s->deadline) s->deadline = deadline;
  return {Context(s), CancelOf(s)};
}

std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return WithDeadline(parent, AddSaturating(Context::Clock::now(), timeout));
}

Context WithValue(const Context& parent, std::string key, std::string value) {
  // Adds no way to cancel of its own, but still ends with a parent that can.
  auto s = MakeChild(parent.state_, false);
  s->key = std::move(key);
  s->value = std::move(value);
  s->has_value = true;
  return Context(s);
}

std::pair<Context, Context::CancelFunc> WithStopToken(const Context& parent, std::stop_token token) {
  auto s = MakeChild(parent.state_, true);
  // The node owns the callback, so a shared pointer captured here would keep the node alive
  // through itself. If the token is already stopped, the callback runs during construction and the
  // context is returned already ended.
  Context::State* raw = s.get();
  s->stop_cb = std::make_unique<std::stop_callback<std::function<void()>>>(
      std::move(token), std::function<void()>([raw] { raw->Cancel(ErrCanceled); }));
  return {Context(s), CancelOf(s)};
}

}  // namespace quintaro::core
