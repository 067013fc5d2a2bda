#pragma once
// Moves one order across the border between the integration tables and the ERP when a connector or
// the operator asks: the release ("A"), the release of an archived order without an ERP sale, and
// a status letter chosen by the caller. It calls no marketplace, sends no interface message and
// keeps no state, so any task may call it at any time.
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/order_actions.hpp"
#include "ports/audit.hpp"
#include "ports/integration_order_reader.hpp"
#include "ports/integration_order_writer.hpp"
#include "ports/movimento.hpp"

namespace quintaro::app {

class Orchestrator final : public OrderActions {
 public:
  Orchestrator(std::shared_ptr<ports::IntegrationOrderReader> reader,
               std::shared_ptr<ports::IntegrationOrderWriter> writer, std::shared_ptr<ports::MovimentoReader> sales,
               std::shared_ptr<ports::AuditLogger> audit);

  // Refuses a placeholder ("X": its lines are not in yet) and an order the ERP already holds a sale
  // for (letter I or later, or R), since a second release would make a second sale.
  core::Result<void> RequestERPImport(const core::Context& ctx, std::int64_t cod) override;
  core::Result<void> ImportArchivedOrder(const core::Context& ctx, std::int64_t cod) override;
  core::Result<void> SetOrderStatusByCOD(const core::Context& ctx, std::int64_t cod,
                                         std::string_view status) override;

 private:
  void audit(const core::Context& ctx, ports::AuditEntry e) const;

  std::shared_ptr<ports::IntegrationOrderReader> reader_;
  std::shared_ptr<ports::IntegrationOrderWriter> writer_;
  std::shared_ptr<ports::MovimentoReader> sales_;
  std::shared_ptr<ports::AuditLogger> audit_;
};

std::shared_ptr<Orchestrator> NewOrchestrator(std::shared_ptr<ports::IntegrationOrderReader> reader,
                                              std::shared_ptr<ports::IntegrationOrderWriter> writer,
                                              std::shared_ptr<ports::MovimentoReader> sales,
                                              std::shared_ptr<ports::AuditLogger> audit);

}  // namespace quintaro::app
