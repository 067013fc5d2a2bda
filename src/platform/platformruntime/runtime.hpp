#pragma once
// What every account runtime shows the composition root and the local API, whatever its family:
// start every stored account, bring one platform in line with its stored accounts, refuse further
// reconciles, and wait for the polling workers at shutdown.
#include <chrono>
#include <memory>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::platformruntime {

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Reconciles every platform of the runtime; a failure is logged and the next platform goes on.
  virtual void Bootstrap(const core::Context& ctx) = 0;
  // Success for a code the runtime does not serve.
  virtual core::Result<void> Reconcile(const core::Context& ctx, std::string_view code) = 0;
  // From now on Reconcile answers the cancellation error. Stops no worker.
  virtual void Close() = 0;
  // True when every worker task ended within `timeout`; false (and a warning) otherwise.
  virtual bool Wait(std::chrono::nanoseconds timeout) = 0;
};

using RuntimePtr = std::shared_ptr<Runtime>;

// One account's polling loop; returns when its context ends.
class Worker {
 public:
  virtual ~Worker() = default;
  virtual void RunIngestLoop(const core::Context& ctx) = 0;
};

using WorkerPtr = std::shared_ptr<Worker>;

}  // namespace quintaro::platformruntime
