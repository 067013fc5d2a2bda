#pragma once
// The order life-cycle loop: follows each ERP sale and carries its progress to the marketplace
// (dispatch, ready for pick-up, conclusion), writing the new letter into the sale and into the
// integration row; then archives finished orders, closes orphaned approvals, archives quiet
// orders and purges old raw orders and audit rows (hourly).
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/provider_registry.hpp"
#include "app/retry_gate.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "domain/pending_lifecycle_order.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/integration_order_writer.hpp"
#include "ports/movimento.hpp"
#include "ports/retention_cleaner.hpp"

namespace quintaro::app {

struct LifecycleLoopDeps {
  std::shared_ptr<ports::MovimentoReader> sales;
  std::shared_ptr<ports::MovimentoWriter> saleWriter;
  std::shared_ptr<ports::IntegrationOrderWriter> orders;
  std::shared_ptr<ports::Broadcaster> hub;               // optional
  std::shared_ptr<ports::RetentionCleaner> retention;    // optional
  std::shared_ptr<ProviderRegistry> registry;
  std::shared_ptr<ports::AuditLogger> audit;
};

inline constexpr auto kLifecycleDefaultInterval = std::chrono::seconds(10);
inline constexpr auto kLifecycleMinInterval = std::chrono::seconds(5);
inline constexpr auto kGiveUpAfter = std::chrono::hours(6);

// Below 5 s the interval is 10 s.
std::chrono::nanoseconds lifecycleInterval(std::chrono::nanoseconds interval);

class LifecycleLoop {
 public:
  LifecycleLoop(LifecycleLoopDeps deps, const core::Clock& clock = core::RealClock());

  void Run(const core::Context& ctx, std::chrono::nanoseconds interval);
  // One tick: the three pushes, the two archive steps and, at most hourly, the hourly steps.
  void Tick(const core::Context& ctx);

  void processDispatch(const core::Context& ctx);
  void processReadyForPickup(const core::Context& ctx);
  void processConclude(const core::Context& ctx);
  void processArchive(const core::Context& ctx);
  void processConcludedNotImported(const core::Context& ctx);
  void processOrphanApproved(const core::Context& ctx);
  void processAgeArchive(const core::Context& ctx);
  void processRetention(const core::Context& ctx);

  struct Step;

 private:
  void push(const core::Context& ctx, const Step& step);
  void pushOne(const core::Context& ctx, const Step& step, const domain::PendingLifecycleOrder& row);
  void archiveOrders(const core::Context& ctx, const std::vector<domain::PendingLifecycleOrder>& rows,
                     std::string_view text);
  void listAndArchive(const core::Context& ctx, ports::MovimentoReader::Rows (ports::MovimentoReader::*list)(
                                                    const core::Context&, int),
                      std::string_view fail_text, std::string_view count_text, std::string_view archive_text);
  void audit(const core::Context& ctx, const domain::PendingLifecycleOrder& row, ports::AuditEntry e);

  LifecycleLoopDeps d_;
  const core::Clock& clock_;
  actionBackoff gate_;
  std::optional<core::Clock::SteadyTime> lastHourly_;
};

// Returns at once without the sale reader, the sale writer or the order writer.
void RunOrderLifecycleLoop(const core::Context& ctx, LifecycleLoopDeps deps, std::chrono::nanoseconds interval,
                           const core::Clock& clock = core::RealClock());

}  // namespace quintaro::app
