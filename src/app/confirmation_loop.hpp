#pragma once
// The confirmation loop: finds the orders the ERP has imported ("I"), confirms each on its
// marketplace and writes "C" (or "F" for an eat-in order its platform concludes on import), and
// every twelfth tick reports orders that wait too long in "P" or "A". It never writes I, A or P.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/provider_registry.hpp"
#include "app/retry_gate.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "domain/integration_order.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/integration_order_reader.hpp"
#include "ports/integration_order_writer.hpp"

namespace quintaro::app {

struct ConfirmationLoopDeps {
  std::shared_ptr<ports::IntegrationOrderReader> reader;
  std::shared_ptr<ports::IntegrationOrderWriter> writer;
  std::shared_ptr<ProviderRegistry> registry;
  std::shared_ptr<ports::Broadcaster> hub;  // optional: no messages without it
  std::function<bool()> auto_accept;        // optional: only reported in the stuck-pending warning
  std::shared_ptr<ports::AuditLogger> audit;
};

inline constexpr auto kConfirmationDefaultInterval = std::chrono::seconds(5);
inline constexpr auto kConfirmationMinInterval = std::chrono::seconds(3);

// Below 3 s the interval is 5 s.
std::chrono::nanoseconds confirmationInterval(std::chrono::nanoseconds interval);

class ConfirmationLoop {
 public:
  ConfirmationLoop(ConfirmationLoopDeps deps, const core::Clock& clock = core::RealClock());

  // Until `ctx` ends: one pass per tick (the first one interval after the start), the scans on
  // ticks 1, 13, 25, ...
  void Run(const core::Context& ctx, std::chrono::nanoseconds interval);

  // One tick's work, as Run does it.
  void Tick(const core::Context& ctx);
  void confirmIntegrated(const core::Context& ctx);
  void scanStuckPending(const core::Context& ctx);
  void scanStuckApproved(const core::Context& ctx, core::SysTime now);

 private:
  void confirmOne(const core::Context& ctx, const domain::IntegrationOrder& o);
  void concludeIndoorOnImport(const core::Context& ctx, const domain::IntegrationOrder& o,
                              const ports::MarketplaceProviderPtr& provider);
  void audit(const core::Context& ctx, const domain::IntegrationOrder& o, ports::AuditEntry e);

  ConfirmationLoopDeps d_;
  const core::Clock& clock_;
  actionBackoff gate_;
  std::map<std::int64_t, core::SysTime> firstSeen_;
  std::uint64_t ticks_ = 0;
};

// Returns at once without a reader or a writer.
void RunConfirmationLoop(const core::Context& ctx, ConfirmationLoopDeps deps, std::chrono::nanoseconds interval,
                         const core::Clock& clock = core::RealClock());

}  // namespace quintaro::app
