#include "platform/kit/poll_loop.hpp"

#include "core/sync.hpp"

namespace quintaro::kit {

void RunPass(const core::Context& ctx, const std::function<void(const core::Context&)>& pass,
             std::chrono::nanoseconds deadline) {
  auto [pctx, cancel] = core::WithTimeout(ctx, std::chrono::duration_cast<core::Context::Clock::duration>(deadline));
  pass(pctx);
  cancel();
}

void RunPollLoop(const core::Context& ctx, const PollLoop& loop) {
  const core::Clock& clock = loop.clock ? *loop.clock : core::RealClock();
  // Read once: a changed interval reaches the account's next worker, not this one.
  std::chrono::nanoseconds interval = loop.interval();
  if (interval < loop.floor) interval = loop.floor;
  loop.log.Info(loop.started, {{"poll_interval_s", std::chrono::duration<double>(interval).count()}});

  if (loop.active() && loop.ready()) {
    loop.pass(ctx);
  } else if (!loop.ready()) {
    loop.not_ready();
  }
  // A tick that comes during a pass is kept (one at most) and starts the next pass at once.
  core::Ticker ticker(interval, clock);
  while (ticker.Wait(ctx)) {
    if (!loop.active()) {
      if (loop.inactive) loop.inactive();
    } else if (loop.ready()) {
      loop.pass(ctx);
    } else {
      loop.not_ready();
    }
  }
  loop.log.Info(loop.stopped);
  ticker.Stop();
}

}  // namespace quintaro::kit
