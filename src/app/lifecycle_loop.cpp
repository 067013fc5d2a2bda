/*
 * Carries orders through their later stages: it pushes dispatch, ready for pickup and conclusion
 * to the marketplaces, records the outcome in the sale and the order row, and archives finished
 * orders. The three pushes share one routine and differ only in a table of function pointers,
 * texts and letters. Run calls Tick at an interval; on the first tick and then about once an hour
 * Tick also concludes approved orders left without a server, archives stale ones and purges old
 * records. A gate kept in memory spaces the retries of pushes and archiving, and lets a push that
 * has failed for too long be given up.
 */
#include "app/lifecycle_loop.hpp"

#include <algorithm>

#include "app/audit_note.hpp"
#include "app/step_outcome.hpp"
#include "core/sync.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kCallDeadline = 30s;
// One limit for both purges together, longer than that of the other steps.
constexpr auto kRetentionDeadline = 60s;
constexpr auto kHourly = 1h;
constexpr int kListLimit = 100;

logging::Logger llog() { return logging::WithComponent("order_lifecycle_loop"); }

// A context with a time limit whose cancel function runs when the scope ends, so early returns and
// loop exits release it too.
class Deadline {
 public:
  Deadline(const core::Context& parent, std::chrono::nanoseconds d) {
    // The limit comes in nanoseconds and is converted to the context clock's own unit, which may
    // be coarser.
    auto [c, f] = core::WithTimeout(parent, std::chrono::duration_cast<core::Context::Clock::duration>(d));
    ctx_ = c;
    cancel_ = f;
  }
  ~Deadline() { cancel_(); }
  // Returns a reference into this object, so it must not be kept beyond the Deadline's scope.
  const core::Context& ctx() const { return ctx_; }

 private:
  core::Context ctx_ = core::Context::Background();
  core::Context::CancelFunc cancel_;
};

}  // namespace

// What differs between the three pushes.
struct LifecycleLoop::Step {
  // These two members choose the work: which orders are listed and which provider method is called
  // for each of them.
  ports::MovimentoReader::Rows (ports::MovimentoReader::*list)(const core::Context&, int);
  core::Result<void> (ports::MarketplaceProvider::*call)(const core::Context&, std::string_view);
  // Changes how errors are read, since an order that is not found counts as concluded, and where
  // the audited old status comes from.
  bool conclusion;
  // Each push has its own suffix, so a failing dispatch does not hold back the conclusion of the
  // same order.
  std::string_view suffix;  // gate key
  std::string_view word;    // audit action and no-provider step word
  std::string_view listFail, listFailCode, countText;
  std::string_view okText, okCode, okInfo;
  std::string_view advancedText, goneText;
  std::string_view failText, failCode, failPrefix, giveUpText;
  // The first goes to the sale in movimento, the second to the order row in ifoodmovimento. They
  // are separate because ready for pickup writes different letters to the two.
  std::string_view saleLetter, rowLetter;
  std::string_view message;
};

namespace {

// The values are matched to the fields by position. Most are text, so two swapped lines would
// still compile and only show up as wrong logs or wrong letters.
const LifecycleLoop::Step kDispatch{
    &ports::MovimentoReader::ListPendingDispatch,
    &ports::MarketplaceProvider::DispatchOrder,
    false,
    "|dispatch",
    "dispatch",
    "falha ao listar pendentes de despacho",
    "LIFECYCLE_DISPATCH_LIST_FAIL",
    "pendentes de despacho",
    "despachado na plataforma",
    "LIFECYCLE_DISPATCHED",
    "dispatched on platform",
    "despacho ignorado — pedido já avançado na plataforma",
    "despacho ignorado — pedido não existe mais na plataforma",
    "falha ao despachar, tentará novamente",
    "LIFECYCLE_DISPATCH_FAIL",
    "dispatch failed: ",
    "despacho abandonado — plataforma recusando há tempo demais",
    "T",
    "T",
    "order_dispatched",
};

// The sale gets "I" and the order row "V". The other two steps write the same letter to both.
const LifecycleLoop::Step kReady{
    &ports::MovimentoReader::ListPendingReadyForPickup,
    &ports::MarketplaceProvider::ReadyForPickup,
    false,
    "|ready",
    "ready_for_pickup",
    "falha ao listar pendentes de pronto para retirada",
    "LIFECYCLE_READY_LIST_FAIL",
    "pendentes de pronto para retirada",
    "pronto para retirada na plataforma",
    "LIFECYCLE_READY",
    "ready_for_pickup on platform",
    "pronto para retirada ignorado — pedido já avançado na plataforma",
    "pronto para retirada ignorado — pedido não existe mais na plataforma",
    "falha ao marcar pronto para retirada, tentará novamente",
    "LIFECYCLE_READY_FAIL",
    "ready_for_pickup failed: ",
    "pronto para retirada abandonado — plataforma recusando há tempo demais",
    "I",
    "V",
    "order_ready_pickup",
};

// The two empty texts are for the already-advanced and gone outcomes. With the conclusion flag
// set, pushOne handles both errors in an earlier branch, so the texts are not read.
const LifecycleLoop::Step kConclude{
    &ports::MovimentoReader::ListPendingConclude,
    &ports::MarketplaceProvider::ConcludeOrder,
    true,
    "|conclude",
    "conclude",
    "falha ao listar pendentes de conclusão",
    "LIFECYCLE_CONCLUDE_LIST_FAIL",
    "pendentes de conclusão",
    "concluído na plataforma",
    "LIFECYCLE_CONCLUDED",
    "concluded on platform",
    "",
    "",
    "falha ao concluir, tentará novamente",
    "LIFECYCLE_CONCLUDE_FAIL",
    "conclude failed: ",
    "conclusão abandonada — plataforma recusando há tempo demais",
    "F",
    "F",
    "order_concluded",
};

}  // namespace

// A value under the minimum gives the default, not the minimum itself. Zero and negative values
// are covered by the same test.
std::chrono::nanoseconds lifecycleInterval(std::chrono::nanoseconds interval) {
  return interval < kLifecycleMinInterval ? std::chrono::nanoseconds(kLifecycleDefaultInterval) : interval;
}

// The clock is held by reference and must outlive the loop. The gate and the hourly schedule use
// the same one.
LifecycleLoop::LifecycleLoop(LifecycleLoopDeps deps, const core::Clock& clock)
    : d_(std::move(deps)), clock_(clock), gate_(clock, kGateBase, kGateMax, kGateIdle) {}

// Sets order code and platform from the row, overwriting what the entry held. Without an audit
// logger nothing is recorded, and the order's processing is unaffected.
void LifecycleLoop::audit(const core::Context& ctx, const domain::PendingLifecycleOrder& row, ports::AuditEntry e) {
  if (!d_.audit) return;
  e.CodPedido = row.CODPEDIDO;
  e.Plataforma = row.PLATAFORMA;
  d_.audit->Log(ctx, std::move(e));
}

void LifecycleLoop::Run(const core::Context& ctx, std::chrono::nanoseconds interval) {
  // Done first, so the logged interval and the ticker's agree.
  interval = lifecycleInterval(interval);
  llog().Info("ativo", {{"poll_interval_s", std::chrono::duration<double>(interval).count()}});
  core::Ticker ticker(interval, clock_);
  while (ticker.Wait(ctx)) Tick(ctx);
  llog().Info("encerrado");
  ticker.Stop();
}

// Runs the steps one after another, each with its own listing, so a later step sees what an
// earlier one has written. A listing that fails ends its own step and not the tick.
void LifecycleLoop::Tick(const core::Context& ctx) {
  gate_.prune();
  processDispatch(ctx);
  processReadyForPickup(ctx);
  processConclude(ctx);
  processArchive(ctx);
  processConcludedNotImported(ctx);
  // Empty until the first tick, which therefore does the hourly work too. The steady clock keeps a
  // change of the system time from skipping or repeating it.
  if (!lastHourly_ || clock_.Since(*lastHourly_) >= kHourly) {
    processOrphanApproved(ctx);
    processAgeArchive(ctx);
    processRetention(ctx);
    // Set after the work, so the hour counts from its end. It is set whatever the outcome, so a
    // failed listing or purge is tried again an hour later and not on the next tick.
    lastHourly_ = clock_.SteadyNow();
  }
}

void LifecycleLoop::processDispatch(const core::Context& ctx) { push(ctx, kDispatch); }
void LifecycleLoop::processReadyForPickup(const core::Context& ctx) { push(ctx, kReady); }
void LifecycleLoop::processConclude(const core::Context& ctx) { push(ctx, kConclude); }

// Lists the orders waiting for one step and pushes them one by one.
void LifecycleLoop::push(const core::Context& ctx, const Step& step) {
  std::vector<domain::PendingLifecycleOrder> rows;
  {
    // The inner block ends this deadline with the listing. The pushes start their own, so a slow
    // list takes nothing from them.
    Deadline dl(ctx, kCallDeadline);
    // The pointer to member is applied to the raw pointer, because a shared pointer has no ->*
    // operator.
    auto r = (d_.sales.get()->*step.list)(dl.ctx(), kListLimit);
    if (!r) {
      llog().Warn(step.listFail, {{"err", r.error()}, {"code", step.listFailCode}});
      return;
    }
    rows = std::move(*r);
  }
  if (rows.empty()) return;
  llog().Info(step.countText, {{"count", rows.size()}});
  for (const auto& row : rows) {
    // A shutdown is noticed between orders; the rest are left for a later run to list.
    if (ctx.Done()) return;
    pushOne(ctx, step, row);
  }
}

// Pushes one step of one order and then updates the local rows. Success, already advanced, gone
// and given up all lead on to the writes; a missing provider, a delay of the gate and an ordinary
// failure return first and leave the rows unchanged.
void LifecycleLoop::pushOne(const core::Context& ctx, const Step& step, const domain::PendingLifecycleOrder& row) {
  const std::string platform = upperTrimmed(row.PLATAFORMA);
  const std::string key = row.CODPEDIDO + std::string(step.suffix);
  const auto provider = d_.registry ? d_.registry->GetByAccount(platform, row.IDCONTA) : nullptr;
  // The giving-up rule is not applied here: an order without a provider waits, with a warning
  // whenever the gate lets it through, until a provider is registered.
  if (!provider) {
    if (gate_.skip(key)) return;
    gate_.fail(key);
    llog().Warn("nenhum provider registrado, não é possível avançar o pedido na plataforma — pulando",
                {{"mov_cod", row.MovCOD},
                 {"order_id", row.CODPEDIDO},
                 {"platform", row.PLATAFORMA},
                 {"step", step.word},
                 {"code", "LIFECYCLE_NO_PROVIDER"}});
    audit(ctx, row, AuditNote(step.word, ports::kAuditError, "no provider registered for platform — skipped"));
    return;
  }

  // This one limit covers the platform call, both writes and the audit entries that follow.
  Deadline dl(ctx, kCallDeadline);
  const core::Context& rctx = dl.ctx();
  if (gate_.skip(key)) return;
  const auto start = clock_.SteadyNow();
  // Picks the method from the step and calls it on the provider, so the handling below is written
  // once for the three pushes.
  auto r = ((*provider).*step.call)(rctx, row.CODPEDIDO);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Since(start)).count();
  const std::initializer_list<logging::Attr> ids = {
      {"mov_cod", row.MovCOD}, {"order_id", row.CODPEDIDO}, {"platform", row.PLATAFORMA}};
  // Puts the order's three identifying fields in front of those of the particular message, so the
  // outcomes can be searched by the same names.
  auto attrs = [&](std::initializer_list<logging::Attr> more) {
    std::vector<logging::Attr> a(ids);
    a.insert(a.end(), more);
    return a;
  };
  const std::string acao(step.word);

  if (r) {
    gate_.done(key);
    llog().Log(logging::Level::Info, step.okText, attrs({{"code", step.okCode}}));
    // The 200 is written here as the mark of success; it is not read from the answer.
    audit(rctx, row, AuditNote(acao, ports::kAuditRequest, std::string(step.okInfo)).Code(200).Ms(elapsed));
  } else if (step.conclusion &&
             (isAlreadyAdvancedError(r.error()) || isOrderGoneError(r.error()) || isOrderNotFoundError(r.error()))) {
    // For a conclusion the wanted end is reached even when the platform no longer knows the order,
    // so it continues to F. In the other two steps an error that says only "not found" is an
    // ordinary failure and is retried.
    gate_.done(key);
    llog().Log(logging::Level::Info, "conclusão tratada como concluída — plataforma já avançou o pedido",
               attrs({{"code", "LIFECYCLE_CONCLUDE_NOT_FOUND"}}));
    audit(rctx, row,
          AuditNote(acao, ports::kAuditInternal, "platform already advanced/concluded: " + r.error().message()).Ms(elapsed));
  } else if (isAlreadyAdvancedError(r.error())) {
    // The platform is already past this step, so repeating the call would gain nothing. The local
    // rows still take the step's letters, which keeps the order from waiting here.
    gate_.done(key);
    llog().Log(logging::Level::Info, step.advancedText, attrs({{"code", step.okCode}}));
    audit(rctx, row,
          AuditNote(acao, ports::kAuditInternal, "skipped (platform already advanced): " + r.error().message()).Ms(elapsed));
  } else if (isOrderGoneError(r.error())) {
    // The order no longer exists on the platform and cannot be pushed, yet it moves on locally as
    // after a success.
    gate_.done(key);
    llog().Log(logging::Level::Info, step.goneText, attrs({{"code", "LIFECYCLE_ORDER_GONE"}}));
    audit(rctx, row,
          AuditNote(acao, ports::kAuditInternal, "skipped (order gone on platform): " + r.error().message()).Ms(elapsed));
  } else {
    // The failure is recorded before the gate is asked whether the order has been failing for
    // kGiveUpAfter. Until then the return below leaves both rows as they are, and a later tick
    // tries again.
    gate_.fail(key);
    if (!gate_.exhausted(key, kGiveUpAfter)) {
      llog().Log(logging::Level::Warn, step.failText, attrs({{"err", r.error()}, {"code", step.failCode}}));
      audit(rctx, row, AuditNote(acao, ports::kAuditError, std::string(step.failPrefix) + r.error().message()).Ms(elapsed));
      return;
    }
    // Given up: the order moves on here although the platform never took the step.
    gate_.done(key);
    llog().Log(logging::Level::Warn, step.giveUpText, attrs({{"err", r.error()}, {"code", "LIFECYCLE_GAVE_UP"}}));
    // Filed as an error although the order moves on, so the audit trail shows that the platform
    // did not accept the step.
    audit(rctx, row,
          AuditNote(acao, ports::kAuditError,
                    "desistiu após " + roundedDurationText(kGiveUpAfter) + " falhando: " + r.error().message())
              .Ms(elapsed));
  }

  // The sale is written before the order row. An error here is logged and does not hold back the
  // second write.
  if (auto w = d_.saleWriter->SetMovimentoStatusIFood(rctx, row.MovCOD, step.saleLetter); !w) {
    llog().Warn("falha ao atualizar movimento.STATUSIFOOD",
                {{"mov_cod", row.MovCOD}, {"err", w.error()}, {"code", "LIFECYCLE_STATUS_UPDATE_FAIL"}});
  }
  // A cancellation that landed during the call keeps its "R": no status change, no message.
  auto w = d_.orders->SetStatusByCODUnlessCancelled(rctx, row.IFoodMovCOD, step.rowLetter);
  if (!w) {
    llog().Warn("falha ao atualizar ifoodmovimento.STATUS",
                {{"cod", row.IFoodMovCOD}, {"err", w.error()}, {"code", "LIFECYCLE_STATUS_UPDATE_FAIL"}});
  } else if (!*w) {
    // The order was cancelled in the meantime, so the status entry and the message below would be
    // untrue.
    llog().Log(logging::Level::Info, "pedido cancelado — status mantido",
               attrs({{"cod", row.IFoodMovCOD}, {"code", "LIFECYCLE_ORDER_CANCELLED"}}));
    return;
  }

  if (step.conclusion) {
    // A conclusion can start from different states, so the old letter is taken from the sale: "T "
    // is trimmed and gives "STATUS T->F (concluded)".
    const std::string from = core::TrimSpace(row.MovSTATUSIFOOD);
    audit(rctx, row,
          AuditNote("status_change", ports::kAuditInternal, "STATUS " + from + "->F (concluded)").Status(from, "F"));
  } else if (step.rowLetter == "T") {
    audit(rctx, row, AuditNote("status_change", ports::kAuditInternal, "STATUS C->T (dispatched)").Status("C", "T"));
  } else {
    audit(rctx, row,
          AuditNote("status_change", ports::kAuditInternal, "STATUS T->V (ready for pickup)").Status("T", "V"));
  }
  if (d_.hub) {
    d_.hub->BroadcastJSON(core::Json{
        {"type", step.message}, {"cod", row.IFoodMovCOD}, {"order_id", row.CODPEDIDO}, {"plataforma", row.PLATAFORMA}});
  }
}

// Moves orders to the archive without asking a platform, so no provider is needed. A failed order
// is held back by the gate and the loop goes on to the next one.
void LifecycleLoop::archiveOrders(const core::Context& ctx, const std::vector<domain::PendingLifecycleOrder>& rows,
                                  std::string_view text) {
  for (const auto& row : rows) {
    // The three archive steps share this suffix, so an order that failed in one of them is also
    // held back when another lists it.
    const std::string key = row.CODPEDIDO + "|archive";
    if (gate_.skip(key)) continue;
    auto r = d_.orders->ArchiveOrder(ctx, row.CODPEDIDO, row.PLATAFORMA, row.IDCONTA, row.IFoodMovCOD);
    if (!r) {
      gate_.fail(key);
      llog().Warn("falha ao arquivar", {{"cod", row.IFoodMovCOD},
                                        {"order_id", row.CODPEDIDO},
                                        {"err", r.error()},
                                        {"code", "LIFECYCLE_ARCHIVE_FAIL"}});
      audit(ctx, row, AuditNote("archive", ports::kAuditError, "archive failed: " + r.error().message()));
      continue;
    }
    gate_.done(key);
    llog().Info("pedido arquivado", {{"cod", row.IFoodMovCOD},
                                     {"order_id", row.CODPEDIDO},
                                     {"platform", row.PLATAFORMA},
                                     {"code", "LIFECYCLE_ARCHIVED"}});
    // The caller's text is the only thing in the audit entry that tells which of the three rules
    // archived the order.
    audit(ctx, row, AuditNote("archive", ports::kAuditInternal, std::string(text)));
    if (d_.hub) {
      d_.hub->BroadcastJSON(core::Json{
          {"type", "order_archived"}, {"cod", row.IFoodMovCOD}, {"order_id", row.CODPEDIDO}, {"plataforma", row.PLATAFORMA}});
    }
  }
}

// The common frame of the three archive steps, which differ in their query and texts.
void LifecycleLoop::listAndArchive(const core::Context& ctx,
                                   ports::MovimentoReader::Rows (ports::MovimentoReader::*list)(const core::Context&, int),
                                   std::string_view fail_text, std::string_view count_text,
                                   std::string_view archive_text) {
  // One deadline covers the listing and every move of the step.
  Deadline dl(ctx, kCallDeadline);
  // At most 100 orders are taken per call. Those that were archived should no longer be listed,
  // which makes room for the next ones.
  auto rows = (d_.sales.get()->*list)(dl.ctx(), kListLimit);
  if (!rows) {
    llog().Warn(fail_text, {{"err", rows.error()}, {"code", "LIFECYCLE_ARCHIVE_LIST_FAIL"}});
    return;
  }
  if (rows->empty()) return;
  llog().Info(count_text, {{"count", rows->size()}});
  // Passes on the limited context, so the time spent on the listing is taken from the moves.
  archiveOrders(dl.ctx(), *rows, archive_text);
}

void LifecycleLoop::processArchive(const core::Context& ctx) {
  listAndArchive(ctx, &ports::MovimentoReader::ListPendingArchive, "falha ao listar pendentes de arquivamento",
                 "pendentes de arquivamento", "order moved to AM tables");
}

void LifecycleLoop::processConcludedNotImported(const core::Context& ctx) {
  listAndArchive(ctx, &ports::MovimentoReader::ListConcludedNotImported,
                 "falha ao listar concluídos sem ERP para arquivar", "concluídos sem ERP para arquivar",
                 "concluded-on-arrival order moved to AM tables");
}

// The 24 hours named in the text are applied by the query; no age is checked here.
void LifecycleLoop::processAgeArchive(const core::Context& ctx) {
  listAndArchive(ctx, &ports::MovimentoReader::ListStaleUnarchived, "falha ao listar pedidos antigos para arquivar",
                 "pedidos antigos para arquivar", "stale order (>24h) moved to AM tables");
}

// Closes approved orders that have no server to import them. It writes the row's status only;
// archiving is left to the other steps. No gate is used, because the step runs about once an hour
// and a failed order simply waits for the next run.
void LifecycleLoop::processOrphanApproved(const core::Context& ctx) {
  Deadline dl(ctx, kCallDeadline);
  auto rows = d_.sales->ListOrphanApproved(dl.ctx(), kListLimit);
  if (!rows) {
    llog().Warn("falha ao listar aprovados sem servidor", {{"err", rows.error()}, {"code", "LIFECYCLE_ARCHIVE_LIST_FAIL"}});
    return;
  }
  for (const auto& row : *rows) {
    auto r = d_.orders->ConcludeOrphanApprovedByCOD(dl.ctx(), row.IFoodMovCOD);
    if (!r) {
      llog().Warn("falha ao concluir aprovado sem servidor", {{"cod", row.IFoodMovCOD},
                                                              {"order_id", row.CODPEDIDO},
                                                              {"platform", row.PLATAFORMA},
                                                              {"err", r.error()},
                                                              {"code", "LIFECYCLE_ARCHIVE_LIST_FAIL"}});
      continue;
    }
    // False means that the row was not concluded by this call, so no status change is logged or
    // audited.
    if (!*r) continue;
    llog().Info("aprovado sem servidor concluído sem venda", {{"cod", row.IFoodMovCOD},
                                                              {"order_id", row.CODPEDIDO},
                                                              {"platform", row.PLATAFORMA},
                                                              {"code", "ORDER_ORPHAN_APPROVED_CONCLUDED"}});
    audit(dl.ctx(), row,
          AuditNote("orphan_approved_concluded", ports::kAuditInternal,
                    "aprovado com SERVIDOR vazio há mais de 24h, concluído sem venda")
              .Status("A", "F"));
  }
}

void LifecycleLoop::processRetention(const core::Context& ctx) {
  if (!d_.retention) return;
  // Started once outside the loop, so a slow first purge leaves less time for the second.
  Deadline dl(ctx, kRetentionDeadline);
  // Pairs a purge method with its age limit. The table name is used only for the log; the method
  // itself decides what is deleted.
  struct Purge {
    core::Result<std::int64_t> (ports::RetentionCleaner::*call)(const core::Context&, int);
    std::string_view table, failText;
    int days;
  };
  // Archived order JSON is kept for 30 days and audit logs for 14. A failure of the first purge is
  // logged and the second still runs.
  for (const Purge& p : {Purge{&ports::RetentionCleaner::PurgeOldArchiveJSON, "ifoodpedidosjson",
                               "falha na retenção de ifoodpedidosjson", 30},
                         Purge{&ports::RetentionCleaner::PurgeOldAuditLogs, "ifoodlogs", "falha na retenção de ifoodlogs",
                               14}}) {
    auto r = (d_.retention.get()->*p.call)(dl.ctx(), p.days);
    if (!r) {
      // A purge that finds nothing old enough returns 0 and is not logged.
      llog().Warn(p.failText, {{"err", r.error()}, {"code", "RETENTION_PURGE_FAIL"}});
    } else if (*r > 0) {
      llog().Info("retenção aplicada", {{"table", p.table}, {"days", p.days}, {"rows", *r}});
    }
  }
}

void RunOrderLifecycleLoop(const core::Context& ctx, LifecycleLoopDeps deps, std::chrono::nanoseconds interval,
                           const core::Clock& clock) {
  // These three are used without a test further on. The registry, audit logger, hub and retention
  // cleaner may be null: without a registry the pushes report a missing provider, and without a
  // cleaner the purges are skipped.
  if (!deps.sales || !deps.saleWriter || !deps.orders) return;
  LifecycleLoop(std::move(deps), clock).Run(ctx, interval);
}

}  // namespace quintaro::app
