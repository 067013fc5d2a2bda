/*
 * Polls an account's order list and brings the stored orders in line with it. RunIngestLoop gives
 * the poll loop its hooks, and each pass goes through RunOnce to a new Pass. Pass::Run handles the
 * listed orders one by one, with Decide choosing the action from the check code and the stored
 * status, then fetches stored open orders missing from the list to find cancellations. Progress
 * between passes lives in the stored status: a placeholder row is written before the order is
 * fetched, so an ingestion that stops halfway is taken up again later.
 */
#include "platform/anotaai/worker.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/anotaai/parser.hpp"
#include "platform/kit/accept_on_platform.hpp"
#include "platform/kit/poll_loop.hpp"

namespace quintaro::anotaai {

namespace {

constexpr std::string_view kPlatform = "AA";
constexpr std::string_view kComponent = "anotaai";

// The ack entries are blank because ingestNewOrder supplies an ack that does nothing and returns
// false. A failed list request is described by kListFailed instead.
constexpr kit::IngestTexts kTexts{
    .poll_fail_code = "",
    .fetch_fail_log = "falha ao buscar detalhe do pedido",
    .fetch_fail_code = "AA_FETCH_FAIL",
    .parse_fail_log = "parse do pedido falhou",
    .parse_fail_code = "AA_PARSE_FAIL",
    .placeholder_new_log = "pedido novo — inserindo placeholder STATUS=X",
    .placeholder_retry_log = "placeholder STATUS=X encontrado — refazendo ingestão",
    .placeholder_fail_log = "falha ao inserir placeholder",
    .placeholder_fail_code = "AA_PLACEHOLDER_INSERT_FAIL",
    .placeholder_fail_info = "insert failed: ",
    .apply_fail_log = "apply do pedido falhou",
    .apply_fail_code = "AA_APPLY_FAIL",
    .saved_log = "",
    .saved_code = "",
    .ack_fail_log = "",
    .ack_fail_code = "",
    .ack_fail_info = "",
    .ack_sent_info = "",
    .status_lookup_fail_code = "",
    .auto_import_fail_code = "",
};

// A refused accept with one of these statuses may go through later: never "cancelled".
constexpr std::array kRetryableRefusals{408, 429};

// The needle is a stem, found in both "cancelado" and "cancelada". The statuses in `kept` are the
// exception to reading a refusal as a cancellation.
const kit::AcceptFamily kAccept{
    .texts = {.status_read_fail_code = "AA_ORDER_STATUS_FETCH_FAIL",
              .mark_cancelled_fail_code = "AA_MARK_CANCELLED_FAIL",
              .confirm_fail_code = "AA_ACTION_ACK_INVALID",
              .status_changed_code = "",
              .statusifood_fail_code = "",
              .import_fail_code = "AA_IMPORT_ERP_FAIL",
              .cancelled_info = "AA auto-accept: já cancelado",
              .released_info = "AA auto-accept: confirmado -> import"},
    .rule = {.needle = "cancelad", .kept = kRetryableRefusals},
};

constexpr kit::IngestSteps::PassFailure kListFailed{
    .log = "list falhou", .code = "AA_LIST_FAIL", .acao = "polling", .info = "list failed: "};

enum class Action { Cancel, Skip, RetryPlaceholder, Sync, IngestNew };

std::string_view ActionName(Action a) {
  switch (a) {
    case Action::Cancel:
      return "cancel";
    case Action::RetryPlaceholder:
      return "retry_placeholder";
    case Action::Sync:
      return "sync";
    case Action::IngestNew:
      return "ingest_new";
    case Action::Skip:
      // Skip shares the final return, so the function yields a name on every path.
      break;
  }
  return "skip";
}

// What to do with one listed order, given its check code and stored status (empty: no row).
Action Decide(int check, std::string_view stored) {
  // Cancellation is tested first, so a cancelled order without a row is never ingested, and one
  // with a placeholder is cancelled rather than retried. For a new order, no row gives IngestNew,
  // "X" gives RetryPlaceholder and "P" gives Sync. An order without a row whose code is neither
  // new nor cancelled is skipped.
  const bool exists = !stored.empty();
  if (isCancelledCheck(check)) return exists ? Action::Cancel : Action::Skip;
  if (exists) return kit::IsPlaceholder(stored) ? Action::RetryPlaceholder : Action::Sync;
  return check == kCheckNew ? Action::IngestNew : Action::Skip;
}

bool is_final(std::string_view status) {
  // Blanks and letter case are ignored, so " r " counts as final.
  const auto s = core::TrimSpace(status);
  return core::EqualFold(s, "R") || core::EqualFold(s, "F");
}

// One pass over one account. It keeps references to the context, the client and the store, so it
// must not outlive the RunOnce call that builds it, and deps.Store must not be null.
class Pass {
 public:
  // Members are initialised in declaration order: services_ and acct_ must stay declared before
  // k_, which is built from them, and k_ before log_, which refers to k_'s logger.
  Pass(const core::Context& ctx, Client& client, const IngestDeps& deps)
      : ctx_(ctx),
        client_(client),
        store_(*deps.Store),
        services_(kit::ServicesOf(deps)),
        acct_(client.IDConta()),
        k_(ctx, std::string(kPlatform), acct_, logging::WithComponentCtx(ctx, kComponent), services_, kTexts),
        log_(k_.logger()) {}

  void Run() {
    auto body = client_.FetchList(ctx_);
    // Ending here also skips the reconciliation: with nothing listed, each stored open order would
    // look missing and be fetched again. The decode failure below returns for the same reason.
    if (!body) return k_.PassFailed(body.error(), kListFailed);
    k_.PollAlive();
    std::vector<aaListEntry> entries;
    // A successful fetch may carry no list. Entries then stay empty and the reconciliation still
    // runs.
    if (*body) {
      auto decoded = DecodeList(**body);
      if (!decoded) {
        log_.Warn("decode da lista falhou", {{"err", decoded.error()}, {"code", "AA_LIST_DECODE_FAIL"}});
        k_.Audit("", "polling", ports::kAuditError, "decode failed: " + decoded.error().message());
        return;
      }
      entries = std::move(*decoded);
    }
    if (!entries.empty()) log_.Debug("lista recebida", {{"count", entries.size()}});
    std::set<std::string, std::less<>> listed;
    for (const auto& e : entries) {
      // Noted before processing, so an order whose processing fails still counts as listed.
      listed.insert(e.ID);
      processEntry(e);
    }
    reconcileCancelledPending(listed);
  }

 private:
  void processEntry(const aaListEntry& entry) {
    const std::string order = core::TrimSpace(entry.ID);
    if (order.empty()) return;
    const int check = checkAsInt(entry.Check);
    // A failed read gives up this entry alone; nothing has been written yet, so a later pass that
    // lists the order can start over.
    auto st = store_.AAGetOrderStatus(ctx_, acct_, order);
    if (!st) {
      log_.Warn("falha ao ler status do pedido",
                {{"order_id", order}, {"err", st.error()}, {"code", "AA_ORDER_STATUS_FETCH_FAIL"}});
      return;
    }
    const Action action = Decide(check, st->Status);
    log_.Debug("ping/list entry", {{"order_id", order},
                                   {"check", check},
                                   {"exists", !st->Status.empty()},
                                   {"stuck_placeholder", !st->Status.empty() && kit::IsPlaceholder(st->Status)},
                                   {"status", st->Status},
                                   {"action", ActionName(action)}});
    switch (action) {
      case Action::Cancel:
        return markCancelled(order, check, st->Status);
      case Action::RetryPlaceholder:
      case Action::IngestNew:
        // ingestNewOrder reports nothing back, so autoAccept follows even when ingestion stopped
        // early; it passes on a lookup that reads the row's status again.
        ingestNewOrder(order, check, action == Action::RetryPlaceholder);
        return autoAccept(order);
      case Action::Sync:
        return syncStatusForExisting(order, check);
      case Action::Skip:
        return;
    }
  }

  // A row the platform cancelled; one already closed is left as it is.
  void markCancelled(const std::string& order, int check, std::string_view stored) {
    if (is_final(stored)) return;
    auto changed = store_.AAMarkCancelled(ctx_, acct_, order);
    if (!changed) {
      log_.Warn("falha ao marcar pedido cancelado",
                {{"order_id", order}, {"err", changed.error()}, {"code", "AA_MARK_CANCELLED_FAIL"}});
      return;
    }
    // Audited after the store accepted the change, so a failed write leaves no record of a
    // cancellation.
    k_.AuditCancelled(order, fmt::format("AA check={} cancelado", check));
  }

  void ingestNewOrder(const std::string& order, int check, bool retry) {
    const std::string event = fmt::format("check={}", check);
    const kit::EventRef ref{event, order};
    // A retry was already announced as received when its placeholder was first tried.
    if (!retry) k_.Audit(order, "event_received", ports::kAuditResponse, fmt::format("AA new, check={}", check));
    // The placeholder comes before the fetch. If fetching, parsing or importing then fails, the
    // row is still "X", and a later pass that lists the order uncancelled picks RetryPlaceholder.
    const auto placed =
        k_.Placeholder(ref, retry, [&] { return store_.AAInsertPlaceholder(ctx_, acct_, order, event); });
    if (placed != kit::IngestSteps::Outcome::Done) return;

    bool acked = false;
    auto f = k_.FetchArchiveParse(order,
                                  {.fetch = [&] { return client_.FetchOrderJSON(ctx_, order); },
                                   .prepare = {},
                                   .parse = [](std::string_view raw) { return ParseOrder(raw); },
                                   .discard = {},
                                   .created_text = {},
                                   .ack = [] { return false; },
                                   .no_age_rule = true},
                                  &acked);
    if (!f) return;
    const auto& o = f->order;
    // Refused because the row already left "X": another pass finished the order, which it also
    // announced.
    const auto imported = k_.Import(
        ref, [&] { return store_.AAApplyReceivedOrder(ctx_, acct_, order, f->raw, o.Header, o.Lines, o.Payments); });
    if (imported != kit::IngestSteps::Outcome::Done) return;

    k_.AnnounceSaved(order, o);
  }

  void autoAccept(const std::string& order) {
    kit::AcceptOnArrival(k_, services_, order, kAccept,
                         kit::AcceptCalls{
                             .lookup = [&] { return store_.AAGetOrderStatus(ctx_, acct_, order); },
                             .accept = [&] { return client_.Accept(ctx_, order); },
                             .refusal = kit::RefusalOfAction,
                             .mark_cancelled = [&] { return store_.AAMarkCancelled(ctx_, acct_, order); },
                             .confirmed = [&] { return store_.AAUpdateStatusIFood(ctx_, acct_, order, "CONFIRMED"); },
                         });
  }

  // Accepted on the platform's own panel: the pending order goes to the ERP, whatever the switch.
  // Tried again every pass while it stays pending and listed so.
  void syncStatusForExisting(const std::string& order, int check) {
    if (check != kCheckAccepted) return;
    // Read again because only the check code is passed in, and the row's COD is needed for the
    // import.
    auto st = store_.AAGetOrderStatus(ctx_, acct_, order);
    if (!st) {
      log_.Warn("falha ao ler status do pedido",
                {{"order_id", order}, {"err", st.error()}, {"code", "AA_ORDER_STATUS_FETCH_FAIL"}});
      return;
    }
    const auto s = core::TrimSpace(st->Status);
    if (!core::EqualFold(s, "P") && !core::EqualFold(s, "X")) return;
    // A failure here is logged and no more: the import below does not depend on this field.
    if (auto c = store_.AAUpdateStatusIFood(ctx_, acct_, order, "CONFIRMED"); !c) {
      log_.Warn("falha ao gravar STATUSIFOOD após check=1", {{"order_id", order}, {"err", c.error()}});
    }
    if (!services_.Importer || st->COD <= 0) return;
    log_.Info("auto-import ERP disparado por AA check=1 (aceito)", {{"order_id", order}, {"cod", st->COD}});
    // Written before the request, so a failed import leaves two audit entries, the attempt and
    // then the error.
    k_.Audit(order, "auto_import", ports::kAuditInternal, "AA check=1 -> ERP import");
    if (auto r = services_.Importer->RequestERPImport(ctx_, st->COD); !r) {
      log_.Warn("auto-import ERP falhou", {{"order_id", order}, {"err", r.error()}, {"code", "AA_IMPORT_ERP_FAIL"}});
      k_.Audit(order, "auto_import", ports::kAuditError, "ERP import failed: " + r.error().message());
    }
  }

  // Stored orders no longer listed: their document may be the only news of a cancellation.
  void reconcileCancelledPending(const std::set<std::string, std::less<>>& listed) {
    auto pending = store_.AAListPendingOrderIDs(ctx_, acct_);
    if (!pending) {
      log_.Warn("falha ao listar pendentes para reconciliação",
                {{"err", pending.error()}, {"code", "AA_ORDER_STATUS_FETCH_FAIL"}});
      return;
    }
    std::vector<std::string> ids = std::move(*pending);
    // Unlike the pending list, this one is optional: if it cannot be read, the pending orders are
    // still checked.
    if (auto imported = store_.AAListImportedOpenOrderIDs(ctx_, acct_); imported) {
      ids.insert(ids.end(), imported->begin(), imported->end());
    } else {
      log_.Warn("falha ao listar importados para reconciliação",
                {{"err", imported.error()}, {"code", "AA_ORDER_STATUS_FETCH_FAIL"}});
    }
    for (const auto& id : ids) {
      if (listed.contains(id)) continue;
      reconcileMissingPending(id);
    }
  }

  void reconcileMissingPending(const std::string& order) {
    // Absence from the list proves nothing by itself, so the order's own document decides. A
    // failed fetch or a code that is not a cancellation leaves the row untouched, to be looked at
    // again while the store still returns it. This costs one request per missing order in each
    // pass.
    auto raw = client_.FetchOrderJSON(ctx_, order);
    if (!raw) {
      log_.Debug("reconcile: ping/get do pendente ausente falhou", {{"order_id", order}, {"err", raw.error()}});
      return;
    }
    const int check = checkFromOrderJSON(*raw);
    log_.Debug("reconcile: pendente ausente re-consultado", {{"order_id", order}, {"check", check}});
    if (!isCancelledCheck(check)) return;
    auto changed = store_.AAMarkCancelled(ctx_, acct_, order);
    if (!changed) {
      log_.Warn("falha ao marcar pedido cancelado (reconcile)",
                {{"order_id", order}, {"err", changed.error()}, {"code", "AA_MARK_CANCELLED_FAIL"}});
      return;
    }
    log_.Info("pedido cancelado detectado por reconciliação",
              {{"order_id", order}, {"check", check}, {"code", "AA_ORDER_CANCELLED"}});
    k_.AuditCancelled(order, fmt::format("AA reconcile check={} cancelado", check));
  }

  const core::Context& ctx_;
  Client& client_;
  ports::AnotaAiStore& store_;
  const kit::IngestServices services_;
  const std::string acct_;
  kit::IngestSteps k_;
  const logging::Logger& log_;
};

}  // namespace

void warnNotReady(Client& client, const std::shared_ptr<ports::HealthMarker>& health) {
  const NotReady nr = client.NotReadyReason();
  if (nr.code.empty()) return;
  auto log = logging::WithComponent(kComponent);
  // A missing token means the account is not set up yet: it is logged as information and does not
  // mark the account's health as an error.
  if (nr.code == "AA_TOKEN_MISSING") {
    if (client.noteNotReady(nr.reason)) {
      log.Info("polling ocioso: " + nr.reason + " (Configurações → Anota AI)", {{"code", nr.code}});
    }
    return;
  }
  // Outside the noteNotReady test, so an active account's error is marked on each call, even when
  // the log line is held back.
  if (health && client.Active()) health->MarkAccountError(kPlatform, client.IDConta(), nr.reason);
  if (client.noteNotReady(nr.reason)) {
    log.Warn("polling ocioso: " + nr.reason, {{"idconta", client.IDConta()}, {"code", nr.code}});
  }
}

void RunOnce(const core::Context& ctx, Client& client, const IngestDeps& deps) {
  if (!deps.Store) return;
  // Pass gets the context RunPass supplies, not the outer one, so its store and client calls run
  // under the pass deadline.
  kit::RunPass(ctx, [&](const core::Context& pctx) { Pass(pctx, client, deps).Run(); }, kAAPassDeadline);
}

void RunIngestLoop(const core::Context& ctx, const std::shared_ptr<Client>& client, const IngestDeps& deps,
                   std::shared_ptr<ports::MovimentoWriter> /*sales*/) {
  if (!client || !deps.Store) return;
  // The hooks hold `client` and `deps` by reference, so both must stay alive until RunPollLoop
  // returns. Readiness, inactivity and the pass itself are separate hooks; the loop decides which
  // one to call.
  auto loop = kit::ClientPollLoop(*client, logging::WithComponent(kComponent), deps.Clock);
  loop.not_ready = [&] { warnNotReady(*client, deps.Health); };
  loop.inactive = kit::ForgetHealthOf(deps.Health, std::string(kPlatform), *client);
  loop.pass = [&](const core::Context& c) { RunOnce(c, *client, deps); };
  kit::RunPollLoop(ctx, loop);
}

}  // namespace quintaro::anotaai
