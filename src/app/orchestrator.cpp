/*
 * Releases one stored order to the ERP or writes a status letter on it: one port reads the row,
 * the code decides on what it read, and another port writes by COD. Both release methods pass the
 * same stages in order, namely collaborators present, row found, no reason to refuse, write, then
 * log and audit entry, and a return at one stage leaves the later ones undone. Failures come back
 * as error results, and a refusal leaves no audit entry in either method.
 */
#include "app/orchestrator.hpp"

#include <chrono>

#include "app/audit_note.hpp"
#include "domain/order_status.hpp"
#include "logging/logger.hpp"

namespace quintaro::app {

namespace {

constexpr std::string_view kComponent = "orchestrator";

// Reads the steady clock, so a change of the system time cannot bend a duration. Fractions are cut
// off: 1.9 ms gives 1.
std::int64_t msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Letters at which the ERP has taken the order (I and later) or a cancellation: released again,
// such an order would become a second sale while its first one still exists.
bool erpMayHoldSale(std::string_view status) {
  // Compares ranks, not letters, so the domain's order of statuses decides and not the alphabet. A
  // true result refuses nothing by itself; it only makes the caller look for a sale.
  const int rank = domain::OrderStatusRank(status);
  return rank >= domain::OrderStatusRank(domain::kStatusImported);
}

}  // namespace

// Null collaborators are accepted here; the methods check the ones they need when they are called.
Orchestrator::Orchestrator(std::shared_ptr<ports::IntegrationOrderReader> reader,
                           std::shared_ptr<ports::IntegrationOrderWriter> writer,
                           std::shared_ptr<ports::MovimentoReader> sales, std::shared_ptr<ports::AuditLogger> audit)
    : reader_(std::move(reader)), writer_(std::move(writer)), sales_(std::move(sales)), audit_(std::move(audit)) {}

// The audit sink is optional: without one the entry is dropped and the order's outcome stays the
// same.
void Orchestrator::audit(const core::Context& ctx, ports::AuditEntry e) const {
  if (audit_) audit_->Log(ctx, std::move(e));
}

core::Result<void> Orchestrator::RequestERPImport(const core::Context& ctx, std::int64_t cod) {
  // Taken before the lookup, so the logged durations cover the read as well as the write.
  const auto start = std::chrono::steady_clock::now();
  if (!reader_ || !writer_) return core::Fail("dependências ausentes");
  auto log = logging::WithComponentCtx(ctx, kComponent);

  // The result has two layers: an error means the query failed, an empty optional means there is
  // no such row. They are tested in that order and reported with different codes.
  auto found = reader_->GetByCOD(ctx, cod);
  if (!found) {
    log.Error("falha na busca do pedido para import ao ERP",
              {{"cod", cod}, {"err", found.error()}, {"duration_ms", msSince(start)}, {"code", "ORCH_ORDER_LOOKUP_FAIL"}});
    return std::unexpected(found.error());
  }
  if (!*found) {
    log.Warn("pedido não encontrado para import ao ERP", {{"cod", cod}, {"code", "ORCH_ORDER_NOT_FOUND"}});
    return core::Fail("pedido COD={} não encontrado", cod);
  }
  // Refers into found, which has to live until the last log and audit call below.
  const domain::IntegrationOrder& o = **found;

  // Release only what the ERP can take once: a placeholder has no lines yet, and an order the ERP
  // already turned into a sale must not become a second one.
  std::optional<core::Error> refused;
  // Equal rank also catches other spellings of the letter: a stored "x " is refused just like "X".
  if (domain::OrderStatusRank(o.STATUS) == domain::OrderStatusRank(domain::kStatusPlaceholder)) {
    refused = core::Error(fmt::format("pedido COD={} ainda não importado (STATUS=X)", cod));
  } else if (erpMayHoldSale(o.STATUS)) {
    // Checked only on this branch, so a pending order can be released without a sales reader. Here
    // a missing reader stops the release, because "no sale" could not be proven.
    if (!sales_) return core::Fail("dependências ausentes");
    // The sale is looked up by CODPEDIDO, the order's own id, and not by the row key COD. A failed
    // lookup ends the release before anything is written.
    auto has_sale = sales_->HasERPSale(ctx, o.CODPEDIDO);
    if (!has_sale) {
      log.Error("falha na busca do pedido para import ao ERP", {{"cod", cod},
                                                               {"order_id", o.CODPEDIDO},
                                                               {"err", has_sale.error()},
                                                               {"duration_ms", msSince(start)},
                                                               {"code", "ORCH_ORDER_LOOKUP_FAIL"}});
      return std::unexpected(has_sale.error());
    }
    if (*has_sale) refused = core::Error(fmt::format("pedido COD={} já está no Tavelo", cod));
  }
  // Both kinds of refusal meet here and share one log code; the err field tells them apart.
  if (refused) {
    log.Warn("import ao ERP recusado", {{"cod", cod},
                                        {"order_id", o.CODPEDIDO},
                                        {"platform", o.PLATAFORMA},
                                        {"status", o.STATUS},
                                        {"err", *refused},
                                        {"code", "ORCH_ERP_IMPORT_REFUSED"}});
    return core::Fail(*refused);
  }

  log.Debug("import ao ERP iniciado",
            {{"cod", cod}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}, {"code", "ORCH_ERP_IMPORT_STARTED"}});
  // Recorded before the write, so a failed write still leaves a trace: the request entry, then the
  // error entry.
  audit(ctx, AuditNote("erp_import", ports::kAuditRequest, fmt::format("import requested, cod={}", cod))
                  .Order(o.CODPEDIDO, o.PLATAFORMA));

  if (auto w = writer_->ApproveByCOD(ctx, cod); !w) {
    // Measured once, so the log line and the audit entry show the same duration.
    const auto ms = msSince(start);
    log.Error("falha ao atualizar status no import ao ERP", {{"cod", cod},
                                                             {"order_id", o.CODPEDIDO},
                                                             {"err", w.error()},
                                                             {"duration_ms", ms},
                                                             {"code", "ORCH_ERP_IMPORT_FAIL"}});
    audit(ctx, AuditNote("erp_import", ports::kAuditError, "status update failed: " + w.error().message())
                    .Order(o.CODPEDIDO, o.PLATAFORMA)
                    .Ms(ms));
    // The store's error text is kept behind the prefix, as in "falha ao gravar STATUS=A no MySQL:
    // lock wait timeout".
    return core::WrapFail("falha ao gravar STATUS=A no MySQL", w.error());
  }
  log.Info("import ao ERP concluído", {{"cod", cod},
                                       {"order_id", o.CODPEDIDO},
                                       {"platform", o.PLATAFORMA},
                                       {"duration_ms", msSince(start)},
                                       {"code", "ORCH_ERP_IMPORT_DONE"}});
  // The pair P and A is fixed text; it is not taken from o.STATUS.
  audit(ctx, AuditNote("status_change", ports::kAuditInternal, "STATUS P->A (approved for Tavelo import)")
                  .Order(o.CODPEDIDO, o.PLATAFORMA)
                  .Status("P", "A"));
  return {};
}

// Works on the archive and needs no sales reader, since the archived row itself tells whether a
// sale exists. The status letter is not examined, and success leaves a single audit entry without
// a request entry before it.
core::Result<void> Orchestrator::ImportArchivedOrder(const core::Context& ctx, std::int64_t cod) {
  if (!reader_ || !writer_) return core::Fail("orchestrator sem repositório");
  auto log = logging::WithComponentCtx(ctx, kComponent);

  auto found = reader_->GetArchivedByCOD(ctx, cod);
  if (!found) {
    log.Error("falha na busca do pedido arquivado",
              {{"cod", cod}, {"err", found.error()}, {"code", "ORCH_ORDER_LOOKUP_FAIL"}});
    return std::unexpected(found.error());
  }
  if (!*found) return core::Fail("pedido COD={} não encontrado no arquivo", cod);
  const domain::IntegrationOrder& o = **found;
  // This flag takes the place of the HasERPSale lookup in RequestERPImport and must be tested
  // before the write, or an order already sold would be released again.
  if (!o.SemVendaERP) return core::Fail("pedido COD={} já está no Tavelo", cod);

  // Moving the row back and approving it is one writer call, so this method has no half-done state
  // of its own to undo.
  if (auto w = writer_->UnarchiveAndApproveOrder(ctx, cod); !w) {
    log.Error("falha ao reenviar pedido arquivado ao ERP",
              {{"cod", cod}, {"order_id", o.CODPEDIDO}, {"err", w.error()}, {"code", "ORCH_ERP_IMPORT_FAIL"}});
    audit(ctx, AuditNote("erp_import_archived", ports::kAuditError, "unarchive failed: " + w.error().message())
                    .Order(o.CODPEDIDO, o.PLATAFORMA));
    return std::unexpected(w.error());
  }
  log.Info("pedido arquivado reenviado ao ERP",
           {{"cod", cod}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}, {"code", "ORCH_ERP_IMPORT_DONE"}});
  // The earlier letter is left blank in the entry; only the new one, A, is given.
  audit(ctx, AuditNote("erp_import_archived", ports::kAuditInternal, "desarquivado e aprovado para o Tavelo")
                  .Order(o.CODPEDIDO, o.PLATAFORMA)
                  .Status("", "A"));
  return {};
}

// Writes the caller's letter without reading the row first, so none of the release guards apply. A
// COD without a row is not reported as an error, and no audit entry is made.
core::Result<void> Orchestrator::SetOrderStatusByCOD(const core::Context& ctx, std::int64_t cod,
                                                     std::string_view status) {
  if (!writer_) return core::Fail("writer indisponível");
  auto log = logging::WithComponentCtx(ctx, kComponent);
  if (auto w = writer_->SetStatusByCOD(ctx, cod, status); !w) {
    log.Warn("falha ao atualizar status do pedido",
             {{"cod", cod}, {"status", status}, {"err", w.error()}, {"code", "ORCH_STATUS_UPDATE_FAIL"}});
    return std::unexpected(w.error());
  }
  log.Debug("status do pedido atualizado", {{"cod", cod}, {"status", status}});
  return {};
}

std::shared_ptr<Orchestrator> NewOrchestrator(std::shared_ptr<ports::IntegrationOrderReader> reader,
                                              std::shared_ptr<ports::IntegrationOrderWriter> writer,
                                              std::shared_ptr<ports::MovimentoReader> sales,
                                              std::shared_ptr<ports::AuditLogger> audit) {
  return std::make_shared<Orchestrator>(std::move(reader), std::move(writer), std::move(sales), std::move(audit));
}

}  // namespace quintaro::app
