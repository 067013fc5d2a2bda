#include "app/confirmation_loop.hpp"

#include <algorithm>
#include <set>

#include "app/audit_note.hpp"
#include "app/step_outcome.hpp"
#include "core/sync.hpp"
#include "core/utf8.hpp"
#include "domain/order_status.hpp"
#include "logging/logger.hpp"
#include "ports/indoor_concluder.hpp"

namespace quintaro::app {

namespace {

using namespace std::chrono_literals;

// Applied to each listing and then afresh to each order, so a slow platform call cannot use up the
// time of the orders behind it.
constexpr auto kCallDeadline = 30s;
constexpr int kConfirmLimit = 100;
constexpr int kScanLimit = 500;
constexpr auto kStuckAfter = 10min;
// Counted in ticks, not in time: at the default 5 s interval 12 ticks make one minute, at 30 s
// they make six.
constexpr std::uint64_t kScanEvery = 12;

logging::Logger clog() { return logging::WithComponent("confirmation_loop"); }

// Cuts off to whole milliseconds, so 1.9 ms gives 1. The start is a steady time, which keeps the
// result right when the system clock is set during a call.
std::int64_t msSince(const core::Clock& clock, core::Clock::SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Since(start)).count();
}

// An eat-in order: "LOCAL", optionally "-TOTEM", exact case.
bool isIndoor(std::string_view tipo) {
  // " LOCAL-TOTEM" is trimmed to 11 characters, loses the 6 of "-TOTEM" and matches "LOCAL".
  // "local-totem" keeps its suffix and does not match.
  std::string t = core::TrimSpace(tipo);
  if (t.ends_with("-TOTEM")) t.resize(t.size() - 6);
  return t == "LOCAL";
}

}  // namespace

// Zero and negative values also fall below the minimum, so they give the default and not a loop
// without a pause. Exactly 3 s is kept.
std::chrono::nanoseconds confirmationInterval(std::chrono::nanoseconds interval) {
  return interval < kConfirmationMinInterval ? std::chrono::nanoseconds(kConfirmationDefaultInterval) : interval;
}

// The clock is held by reference and must outlive the loop. The gate gets the same one, so a fake
// clock drives the ages and the retry delays together.
ConfirmationLoop::ConfirmationLoop(ConfirmationLoopDeps deps, const core::Clock& clock)
    : d_(std::move(deps)), clock_(clock), gate_(clock, kGateBase, kGateMax, kGateIdle) {}

// Fills in the order's identity here, so callers build entries without it. The platform is stored
// as the row has it, untrimmed. Without an audit logger the entry is dropped and the order's
// processing goes on.
void ConfirmationLoop::audit(const core::Context& ctx, const domain::IntegrationOrder& o, ports::AuditEntry e) {
  if (!d_.audit) return;
  e.CodPedido = o.CODPEDIDO;
  e.Plataforma = o.PLATAFORMA;
  d_.audit->Log(ctx, std::move(e));
}

void ConfirmationLoop::Run(const core::Context& ctx, std::chrono::nanoseconds interval) {
  // Replaced before the log line and the ticker use it, so the log shows the interval really in
  // force.
  interval = confirmationInterval(interval);
  clog().Info("ativo", {{"poll_interval_s", std::chrono::duration<double>(interval).count()}});
  core::Ticker ticker(interval, clock_);
  while (ticker.Wait(ctx)) Tick(ctx);
  clog().Info("encerrado");
  ticker.Stop();
}

void ConfirmationLoop::Tick(const core::Context& ctx) {
  confirmIntegrated(ctx);
  // The count is tested before it is raised, so it reads 0 on the first tick and 12 on the
  // thirteenth. Calling confirmIntegrated directly does not move this schedule.
  if (ticks_ % kScanEvery == 0) {
    scanStuckPending(ctx);
    scanStuckApproved(ctx, clock_.Now());
  }
  ++ticks_;
}

void ConfirmationLoop::confirmIntegrated(const core::Context& ctx) {
  gate_.prune();
  auto [lctx, cancel] = core::WithTimeout(ctx, kCallDeadline);
  auto rows = d_.reader->ListByStatus(lctx, domain::kStatusImported, kConfirmLimit);
  // Released right after the listing, because this deadline is not meant for the orders;
  // confirmOne starts its own from the outer context.
  cancel();
  if (!rows) {
    clog().Warn("falha ao listar pedidos com STATUS=I", {{"err", rows.error()}, {"code", "CONFIRM_LIST_FAIL"}});
    return;
  }
  if (rows->empty()) return;
  clog().Info("pedidos integrados encontrados", {{"count", rows->size()}});
  for (const auto& o : *rows) {
    // Checked between orders, so a shutdown does not start another platform call.
    if (ctx.Done()) return;
    confirmOne(ctx, o);
  }
}

// Decides first whether the platform step counts as done, then writes C in one common place. The
// paths that return early, a missing provider and a failed call, leave the row in I. The order's
// 30 s cover the platform call, the database writes and the eat-in conclusion together.
void ConfirmationLoop::confirmOne(const core::Context& parent, const domain::IntegrationOrder& o) {
  auto [ctx, cancel] = core::WithTimeout(parent, kCallDeadline);
  // Calls the cancel function on whichever return is taken, so the early exits need no call of
  // their own.
  struct Cancel {
    core::Context::CancelFunc f;
    ~Cancel() { f(); }
  } release{cancel};

  const std::string platform = upperTrimmed(o.PLATAFORMA);
  const bool advanced = isPlatformAlreadyAdvanced(o.STATUSIFOOD);
  // Looked up by the normalised name, so " if " finds "IF". It is fetched even for an advanced
  // order, because the eat-in step at the end needs it too.
  const auto provider = d_.registry ? d_.registry->GetByAccount(platform, o.IDCONTA) : nullptr;
  const std::string key = o.CODPEDIDO + "|confirm";

  // Tested before the provider, so an order already advanced on its platform reaches C even when
  // no provider is registered for it.
  if (advanced) {
    clog().Info("confirmação na plataforma ignorada — já avançado via portal", {{"cod", o.COD},
                                                                              {"order_id", o.CODPEDIDO},
                                                                              {"platform_status", o.STATUSIFOOD},
                                                                              {"code", "CONFIRM_ALREADY_DONE"}});
    audit(ctx, o, AuditNote("confirm", ports::kAuditInternal, "skipped (platform already advanced: " + o.STATUSIFOOD + ")"));
  } else if (!provider) {
    // While the gate holds the key back the order is passed over silently. Otherwise a missing
    // provider would add a warning and an audit row on every tick.
    if (gate_.skip(key)) return;
    gate_.fail(key);
    clog().Warn("nenhum provider registrado, não é possível confirmar remotamente — pulando",
                {{"cod", o.COD}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}, {"code", "CONFIRM_NO_PROVIDER"}});
    audit(ctx, o, AuditNote("confirm", ports::kAuditError, "no provider registered for platform — skipped"));
    return;
  } else {
    if (gate_.skip(key)) return;
    const auto start = clock_.SteadyNow();
    auto r = provider->ConfirmOrder(ctx, o.CODPEDIDO);
    const auto elapsed = msSince(clock_, start);
    if (r) {
      // The platform's part is finished, so the key is closed even though the local write can
      // still fail. In that case the next listing that returns the row asks the platform again.
      gate_.done(key);
      clog().Info("confirmado na plataforma",
                  {{"cod", o.COD}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}, {"code", "CONFIRMED"}});
      audit(ctx, o,
            AuditNote("confirm", ports::kAuditRequest, "platform confirm success").Code(200).Ms(elapsed));
    } else if (isAlreadyAdvancedError(r.error())) {
      // A repeated confirmation ends here: the platform has moved on already, so the order
      // proceeds to C as after a success. The audit entry is marked internal and has no status
      // code.
      gate_.done(key);
      clog().Info("plataforma informa já confirmado — prosseguindo", {{"cod", o.COD},
                                                                      {"order_id", o.CODPEDIDO},
                                                                      {"platform", o.PLATAFORMA},
                                                                      {"code", "CONFIRM_ALREADY_DONE"}});
      audit(ctx, o,
            AuditNote("confirm", ports::kAuditInternal, "platform already confirmed (idempotent)").Ms(elapsed));
    } else {
      gate_.fail(key);
      clog().Warn("falha ao confirmar na plataforma, tentará no próximo ciclo", {{"cod", o.COD},
                                                                                {"order_id", o.CODPEDIDO},
                                                                                {"platform", o.PLATAFORMA},
                                                                                {"err", r.error()},
                                                                                {"code", "CONFIRM_FAIL"}});
      audit(ctx, o,
            AuditNote("confirm", ports::kAuditError, "platform confirm failed: " + r.error().message()).Ms(elapsed));
      return;
    }
  }

  // A cancellation that landed while the platform was asked keeps its "R".
  auto w = d_.writer->SetStatusByCODUnlessCancelled(ctx, o.COD, domain::kStatusConfirmed);
  // The result has two levels: an error means the write failed, while a false value means it ran
  // but left the order's status alone.
  if (!w) {
    clog().Warn("falha ao gravar STATUS=C", {{"cod", o.COD}, {"err", w.error()}, {"code", "CONFIRM_LOCAL_STATUS_FAIL"}});
    return;
  }
  if (!*w) {
    clog().Info("pedido cancelado — status mantido",
                {{"cod", o.COD}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}, {"code", "CONFIRM_ORDER_CANCELLED"}});
    return;
  }
  clog().Info("pedido aceito pelo tavelo",
              {{"cod", o.COD}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}, {"code", "CONFIRM_ACCEPTED_BY_ERP"}});
  audit(ctx, o,
        AuditNote("status_change", ports::kAuditInternal, "STATUS I->C (confirmed)").Status("I", "C"));

  // Runs after C is stored, so a failed conclusion still leaves a confirmed order. It returns
  // nothing, and the order_preparing message goes out even if the row has just become F.
  if (provider) concludeIndoorOnImport(ctx, o, provider);
  if (d_.hub) {
    d_.hub->BroadcastJSON(
        core::Json{{"type", "order_preparing"}, {"cod", o.COD}, {"order_id", o.CODPEDIDO}, {"plataforma", o.PLATAFORMA}});
  }
}

void ConfirmationLoop::concludeIndoorOnImport(const core::Context& ctx, const domain::IntegrationOrder& o,
                                              const ports::MarketplaceProviderPtr& provider) {
  if (!isIndoor(o.TIPOPEDIDO)) return;
  // Concluding on import is an optional ability of a provider. The cast gives null for one without
  // it, and the order then stays in C.
  auto* concluder = dynamic_cast<ports::IndoorConcluder*>(provider.get());
  if (concluder == nullptr) return;
  auto r = concluder->ConcludeIndoorOnImport(ctx, o.CODPEDIDO);
  if (!r) {
    clog().Warn("falha ao concluir consumo local na plataforma", {{"cod", o.COD},
                                                                  {"order_id", o.CODPEDIDO},
                                                                  {"platform", o.PLATAFORMA},
                                                                  {"err", r.error()},
                                                                  {"code", "INDOOR_CONCLUDE_FAIL"}});
    audit(ctx, o, AuditNote("conclude", ports::kAuditError, "indoor conclude on import failed: " + r.error().message()));
    return;
  }
  // False is no error: the platform did not conclude the order, so C stands and nothing is logged.
  if (!*r) return;
  // The conclusion is another remote call during which a cancellation can land, so this write is
  // guarded in the same way as the one to C.
  auto w = d_.writer->SetStatusByCODUnlessCancelled(ctx, o.COD, domain::kStatusConcluded);
  if (!w) {
    clog().Warn("falha ao gravar STATUS=F do consumo local",
                {{"cod", o.COD}, {"err", w.error()}, {"code", "CONFIRM_LOCAL_STATUS_FAIL"}});
    return;
  }
  if (!*w) {
    clog().Info("pedido cancelado — status mantido",
                {{"cod", o.COD}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}, {"code", "CONFIRM_ORDER_CANCELLED"}});
    return;
  }
  clog().Info("consumo local concluído na plataforma na importação", {{"cod", o.COD},
                                                                      {"order_id", o.CODPEDIDO},
                                                                      {"platform", o.PLATAFORMA},
                                                                      {"code", "INDOOR_CONCLUDED_ON_IMPORT"}});
  audit(ctx, o,
        AuditNote("status_change", ports::kAuditInternal, "STATUS C->F (indoor concluded on import)").Status("C", "F"));
}

void ConfirmationLoop::scanStuckPending(const core::Context& ctx) {
  auto [lctx, cancel] = core::WithTimeout(ctx, kCallDeadline);
  auto rows = d_.reader->ListByStatus(lctx, domain::kStatusPending, kScanLimit);
  cancel();
  if (!rows) {
    clog().Warn("falha ao listar pedidos com STATUS=P", {{"err", rows.error()}, {"code", "CONFIRM_LIST_FAIL"}});
    return;
  }
  const auto now = clock_.Now();
  for (const auto& o : *rows) {
    // Without an order time there is no age to measure, so such a row is not reported.
    if (!o.DATAHORAPEDIDO) continue;
    const auto age = now - *o.DATAHORAPEDIDO;
    if (age < kStuckAfter) continue;
    const std::string key = o.CODPEDIDO + "|stuckp";
    // The gate serves as a limit on repeated warnings here: fail is called for each report, not
    // for a failure. The "|stuckp" suffix keeps this delay apart from the confirmation's.
    if (gate_.skip(key)) continue;
    gate_.fail(key);
    clog().Warn("pedido pendente há muito tempo sem aceite",
                {{"cod", o.COD},
                 {"order_id", o.CODPEDIDO},
                 {"platform", o.PLATAFORMA},
                 {"age_s", std::chrono::duration_cast<std::chrono::seconds>(age).count()},
                 {"auto_accept", d_.auto_accept ? d_.auto_accept() : false},
                 {"code", "ORDER_STUCK_PENDING"}});
    audit(ctx, o, AuditNote("stuck_pending", ports::kAuditInternal, "order stuck in P for " + roundedDurationText(age)));
  }
}

// Age in A is counted from the first scan that saw the order, not from its order time. A restart
// therefore begins the count again, and a report needs at least two scans ten minutes apart.
void ConfirmationLoop::scanStuckApproved(const core::Context& ctx, core::SysTime now) {
  auto [lctx, cancel] = core::WithTimeout(ctx, kCallDeadline);
  auto rows = d_.reader->ListByStatus(lctx, domain::kStatusApproved, kScanLimit);
  cancel();
  // Returning before the clean-up at the end keeps the first-seen times, so a failed listing does
  // not restart the counts.
  if (!rows) {
    clog().Warn("falha ao listar pedidos com STATUS=A", {{"err", rows.error()}, {"code", "CONFIRM_LIST_FAIL"}});
    return;
  }
  std::set<std::int64_t> present;
  for (const auto& o : *rows) {
    if (upperTrimmed(o.STATUS) != domain::kStatusApproved) continue;
    present.insert(o.COD);
    // Inserts only when the key is new, so a later scan keeps the first time: seen at 12:00, an
    // order is reported from 12:10 on.
    auto [it, fresh] = firstSeen_.try_emplace(o.COD, now);
    if (fresh) continue;
    const auto age = now - it->second;
    if (age < kStuckAfter) continue;
    const std::string key = o.CODPEDIDO + "|stucka";
    if (gate_.skip(key)) continue;
    gate_.fail(key);
    clog().Warn("pedido aprovado sem importação pelo tavelo",
                {{"cod", o.COD},
                 {"order_id", o.CODPEDIDO},
                 {"platform", o.PLATAFORMA},
                 {"server", o.SERVIDOR},
                 {"age_s", std::chrono::duration_cast<std::chrono::seconds>(age).count()},
                 {"attempts", o.NUMTENTATIVAS},
                 {"erp_message", o.MSGETAPA},
                 {"code", "ORDER_STUCK_APPROVED"}});
    audit(ctx, o, AuditNote("stuck_approved", ports::kAuditInternal, "order stuck in A for " + roundedDurationText(age)));
  }
  // Forgets orders that were not listed in A this time. One that leaves A and returns is then
  // counted from its return, and the map does not grow with finished orders.
  std::erase_if(firstSeen_, [&](const auto& kv) { return !present.contains(kv.first); });
}

void RunConfirmationLoop(const core::Context& ctx, ConfirmationLoopDeps deps, std::chrono::nanoseconds interval,
                         const core::Clock& clock) {
  // The other dependencies may be null; each is tested where it is used.
  if (!deps.reader || !deps.writer) return;
  ConfirmationLoop(std::move(deps), clock).Run(ctx, interval);
}

}  // namespace quintaro::app
