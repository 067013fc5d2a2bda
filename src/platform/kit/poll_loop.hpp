#pragma once
// The polling loop every connector's worker runs for one account: the interval read once (with
// the family's floor), the first pass at once, then one pass per tick of a ticker that keeps at
// most one tick pending, so passes never overlap and a long pass is followed by one pass only.
// An inactive account runs nothing (the family may add a hook); one whose credentials are
// incomplete gives the family's notice instead, once per the family's scope (NoticeOnce).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "logging/logger.hpp"
#include "ports/platform_health.hpp"

namespace quintaro::kit {

inline constexpr std::chrono::seconds kMinPollInterval{5};
// Each pass runs under a deadline of its own.
inline constexpr std::chrono::seconds kPassDeadline{60};

// A notice given once per scope: a process-wide one (iFood's, for every account together) or a
// worker's own (Open Delivery's).
class NoticeOnce {
 public:
  // True the first time only.
  bool First() { return !given_.exchange(true); }
  // Tests give it again.
  void Rearm() { given_ = false; }

 private:
  std::atomic<bool> given_{false};
};

struct PollLoop {
  logging::Logger log;   // the family's logger, attributes bound
  std::string started;   // INFO with `poll_interval_s`
  std::string stopped;   // INFO on return
  std::chrono::nanoseconds floor = kMinPollInterval;
  const core::Clock* clock = nullptr;  // the ticker's; null: the real clock

  std::function<std::chrono::nanoseconds()> interval;  // read once, at the start
  std::function<bool()> active;
  std::function<bool()> ready;
  std::function<void()> not_ready;  // the family's notice
  std::function<void()> inactive;   // a tick while inactive; may be empty
  std::function<void(const core::Context&)> pass;
};

// The loop of one account's client: its interval, switch and readiness, with the usual texts. The
// family adds its notice, its inactive hook and its pass.
template <class Client>
PollLoop ClientPollLoop(Client& client, logging::Logger log, const core::Clock* clock) {
  PollLoop l;
  l.log = std::move(log);
  l.started = "ingest loop ativo";
  l.stopped = "ingest encerrado";
  l.clock = clock;
  l.interval = [&client] { return client.PollInterval(); };
  l.active = [&client] { return client.Active(); };
  l.ready = [&client] { return client.Ready(); };
  return l;
}

// An inactive account's hook: its health is forgotten, so it no longer shows as failing or alive.
template <class Client>
std::function<void()> ForgetHealthOf(std::shared_ptr<ports::HealthMarker> health, std::string platform, Client& client) {
  return [health = std::move(health), platform = std::move(platform), &client] {
    if (health) health->ForgetAccount(platform, client.IDConta());
  };
}

// Until `ctx` ends.
void RunPollLoop(const core::Context& ctx, const PollLoop& loop);

// One pass under a deadline of `deadline` derived from `ctx`.
void RunPass(const core::Context& ctx, const std::function<void(const core::Context&)>& pass,
             std::chrono::nanoseconds deadline = kPassDeadline);

}  // namespace quintaro::kit
