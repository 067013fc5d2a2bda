/*
 * Polls one account's orders and turns each listed document into a stored order or a change to
 * one. RunIngestLoop hands a pass to the shared poll loop; RunOnce builds a new Pass for each run,
 * and Pass::Run fetches the listing and gives the raw documents one by one to processOrder.
 * Between passes the worker itself keeps nothing but the listing offset, so what happens to an
 * order follows from its listed status and its stored row.
 */
#include "platform/deliverydireto/worker.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "domain/erp_limits.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "platform/deliverydireto/listing.hpp"
#include "platform/deliverydireto/parser.hpp"
#include "platform/deliverydireto/status.hpp"
#include "platform/deliverydireto/worker_pass.hpp"

namespace quintaro::deliverydireto {

namespace {

// Every Delivery Direto account shares one notice: the operator needs to hear it once.
kit::NoticeOnce& notReadyNotice() {
  static kit::NoticeOnce once;
  return once;
}

// Serves as the poll loop's not_ready hook, which may fire for several accounts; First() lets one
// call through until RearmNotReadyNotice resets it.
void warnNotReadyOnce() {
  if (!notReadyNotice().First()) return;
  logging::WithComponent("deliverydireto")
      .Info("credenciais incompletas — polling ocioso; configure merchant, login e senha em Configurações",
            {{"code", "DD_NOT_READY"}});
}

}  // namespace

namespace detail {

using Outcome = kit::IngestSteps::Outcome;

// Keeps references to the caller's objects, so a Pass must not outlive them. deps.Store is
// dereferenced here, which is why Worker tests it before building a Pass.
Pass::Pass(const core::Context& ctx, Client& client, const std::string& id_conta, const IngestDeps& deps)
    : ctx_(ctx),
      client_(client),
      acct_(id_conta),
      deps_(deps),
      store_(*deps.Store),
      k_(ctx, std::string(kPlatform), id_conta,
         logging::WithComponentCtx(ctx, "deliverydireto").With({{"idconta", id_conta}}), kit::ServicesOf(deps), kTexts),
      log_(k_.logger()) {}

// Tells a cancelled context from one that ended for another reason: an expired deadline answers
// false here, so Run reports it as a polling failure.
bool Pass::canceled() const {
  auto done = ctx_.Err();
  return done && core::Is(*done, core::ErrCanceled);
}

int Pass::Run(int offset) {
  Listing l = fetchAllOrders(ctx_, client_, offset);
  if (l.Err) {
    // A shutdown is no failure of the account.
    if (canceled()) return 0;
    // The failure is recorded before the partial orders are processed. With page 1 read and page 2
    // refused, the account is marked in error and page 1's orders are still taken in.
    pollFailed(*l.Err, l.Orders.size());
    if (l.Orders.empty()) return 0;
  } else {
    k_.PollAlive();
  }
  // An empty listing leaves no audit entry, so idle polls do not fill the trail.
  if (!l.Orders.empty()) {
    log_.Info("pedidos recebidos", {{"count", l.Orders.size()}});
    k_.Audit("", "polling", ports::kAuditResponse, fmt::format("orders: {}", l.Orders.size()));
    for (const auto& raw : l.Orders) processOrder(raw);
  }
  return l.NextOffset;
}

// The kit's poll failure with the orders still in hand: they are processed all the same.
void Pass::pollFailed(const core::Error& err, std::size_t partial) {
  log_.Warn("polling falhou",
            {{"id_conta", acct_}, {"partial_orders", partial}, {"err", err}, {"code", kTexts.poll_fail_code}});
  k_.Audit("", "polling", ports::kAuditError, "polling failed: " + err.message());
  if (deps_.Health) deps_.Health->MarkAccountError(kPlatform, acct_, err.message());
}

// Decides by cancellation first, then by whether a row exists. Each early return leaves the order
// to be judged afresh when it is listed again.
void Pass::processOrder(const std::string& raw) {
  auto probe = OrderProbe(raw);
  if (!probe || probe->ID.empty()) {
    log_.Debug("pedido sem id — ignorado");
    return;
  }
  const std::string& order = probe->ID;
  const std::string& status = probe->Status;
  // Without an answer the order cannot be told new from known, so a failed check stops here
  // instead of risking a second intake.
  auto exists = store_.DDOrderRowExists(ctx_, acct_, order);
  if (!exists) {
    log_.Warn("verificação de existência do pedido falhou",
              {{"order_id", order}, {"err", exists.error()}, {"code", "DD_ORDER_EXISTS_CHECK_FAIL"}});
    return;
  }
  // Must come before the intake branches, or a cancelled order with a placeholder row would be
  // taken in again. A cancelled order without a row is not stored.
  if (isCancelledOrder(status, probe->IsCanceled)) {
    if (*exists) markCancelled(order, status);
    return;
  }
  if (*exists) {
    auto st = store_.DDGetOrderStatus(ctx_, acct_, order);
    // A failed read also goes to the status sync, which reads again and logs the failure if it
    // persists; taking the order in without knowing its state could redo finished work.
    if (!st || !kit::IsPlaceholder(st->Status)) return syncStatusFromPlatform(order, status);
    // A placeholder left by an interrupted intake.
    k_.Placeholder(kit::EventRef{status, order}, /*retry=*/true, nullptr);
  } else if (!isPendingStatus(status)) {
    log_.Debug("ignorando pedido novo com status não pendente", {{"order_id", order}, {"platform_status", status}});
    return;
  }
  ingestNewOrder(order, status, raw);
  // Runs whatever the intake's outcome, since ingestNewOrder reports none; the acceptance is given
  // a lookup to read the stored status for itself.
  maybeAutoAccept(order);
}

// Moves an order from no row to X and then to P. A parse failure leaves the row at X, which
// processOrder recognises on a later pass and sends here again.
void Pass::ingestNewOrder(const std::string& order, const std::string& status, const std::string& raw) {
  const kit::EventRef ref{status, order};
  k_.Audit(order, "event_received", ports::kAuditResponse, "DD " + status);
  // Archived before anything can fail, so a document that never parses is still kept for replay.
  jsonarchive::SaveOrder(kPlatform, order, raw);

  // Outcome carries no error text, so the insert's error is kept here for the Duplicate and Failed
  // branches, which both dereference it.
  std::optional<core::Error> insert_err;
  const Outcome placed = k_.Placeholder(
      ref, /*retry=*/false,
      [&]() -> core::Result<void> {
        auto r = store_.DDInsertPlaceholder(ctx_, acct_, order, status);
        if (!r) insert_err = r.error();
        return r;
      },
      /*quiet=*/true);
  if (placed == Outcome::Duplicate) {
    log_.Info("pedido já importado — ignorado", {{"order_id", order}, {"err", *insert_err}});
    return;
  }
  if (placed == Outcome::Failed) {
    k_.Audit(order, "order_placeholder", ports::kAuditError, "insert failed: " + insert_err->message());
    return;
  }
  k_.Audit(order, "order_placeholder", ports::kAuditInternal, "placeholder STATUS=X");

  auto parsed = ParseOrder(raw);
  // An amount the ERP's columns cannot hold makes the document as unreadable as bad JSON.
  if (parsed) {
    // Rewrites an oversized amount as a parse error, so one branch below handles both failures and
    // nothing reaches the import.
    if (auto fits = domain::CheckERPLimits(*parsed); !fits) parsed = std::unexpected(core::Wrap("parse order", fits.error()));
  }
  if (!parsed) {
    log_.Warn(kTexts.parse_fail_log, {{"order_id", order}, {"err", parsed.error()}, {"code", kTexts.parse_fail_code}});
    k_.Audit(order, "order_parsed", ports::kAuditError, "parse failed: " + parsed.error().message());
    return;
  }
  const domain::ParsedOrder& o = *parsed;
  k_.Audit(order, "order_parsed", ports::kAuditInternal,
           fmt::format("parsed: display_id={}, items={}, payments={}", o.Header.DisplayID, o.Lines.size(),
                       o.Payments.size()));

  switch (k_.Import(ref, [&] {
    return store_.DDApplyReceivedOrder(ctx_, acct_, order, raw, o.Header, o.Lines, o.Payments);
  })) {
    case Outcome::Failed:
      return;
    case Outcome::Duplicate:
      // Another pass (or the operator's replay) finished the order first.
      log_.Debug("pedido já importado por outra passada", {{"order_id", order}});
      return;
    case Outcome::Done:
      break;
  }
  // Built as an entry rather than through Audit so that the change from X to P can be recorded
  // with it.
  ports::AuditEntry saved = k_.Entry(order, "order_saved", ports::kAuditInternal,
                                     fmt::format("saved, items={}, payments={}", o.Lines.size(), o.Payments.size()));
  saved.StatusDe = "X";
  saved.StatusPara = "P";
  k_.Log(std::move(saved));
  log_.Info(kTexts.saved_log, {{"order_id", order},
                               {"display_id", o.Header.DisplayID},
                               {"item_count", o.Lines.size()},
                               {"order_total", o.Header.Valor},
                               {"code", kTexts.saved_code}});
}

}  // namespace detail

Worker::Worker(std::shared_ptr<Client> client, std::string id_conta, IngestDeps deps)
    : client_(std::move(client)), id_conta_(std::move(id_conta)), deps_(std::move(deps)) {}

void Worker::RearmNotReadyNotice() { notReadyNotice().Rearm(); }

int Worker::RunOnce(const core::Context& ctx, int offset) {
  if (!client_ || !deps_.Store) return 0;
  int next = 0;
  // next stays 0 unless Run returns a value, so a pass that does not complete restarts the listing
  // from the beginning.
  kit::RunPass(ctx, [&](const core::Context& pctx) { next = detail::Pass(pctx, *client_, id_conta_, deps_).Run(offset); });
  return next;
}

void Worker::RunIngestLoop(const core::Context& ctx) {
  if (!client_ || !deps_.Store) return;
  int offset = 0;
  auto loop =
      kit::ClientPollLoop(*client_, logging::WithComponent("deliverydireto").With({{"idconta", id_conta_}}), deps_.Clock);
  loop.not_ready = warnNotReadyOnce;
  // offset is captured by reference and lives in this frame, which lasts as long as RunPollLoop
  // runs. Each pass starts where the previous one said to.
  loop.pass = [&](const core::Context& c) { offset = RunOnce(c, offset); };
  kit::RunPollLoop(ctx, loop);
}

}  // namespace quintaro::deliverydireto
