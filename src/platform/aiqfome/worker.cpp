/*
 * Polls one account for unread orders, stores the new ones, accepts them and records
 * cancellations. The loop counts its passes and gives each one a fresh Pass object and a deadline.
 * A pass reads the whole unread list first, then settles each entry from its stored row, and on
 * some passes also goes through the platform's cancelled list. A list that cannot be read ends the
 * pass, while trouble with a single order is logged and the next order is taken. Progress lives in
 * the stored rows, which lets a later pass resume an order left half done.
 */
#include "platform/aiqfome/worker.hpp"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "domain/erp_limits.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "logging/logger.hpp"
#include "platform/aiqfome/parser.hpp"
#include "platform/kit/accept_on_platform.hpp"
#include "platform/kit/poll_loop.hpp"

namespace quintaro::aiqfome {

namespace {

constexpr std::string_view kPlatform = "AF";
constexpr std::string_view kComponent = "aiqfome";

// Once per process, for every aiqfome account together.
kit::NoticeOnce notReadyNotice;

// Logs on the first call and is silent afterwards, until rearmNotReadyNotice lets it speak again.
void warnNotReadyOnce() {
  if (!notReadyNotice.First()) return;
  logging::WithComponent(kComponent)
      .Info("credenciais ausentes, polling ocioso; preencha usuário e senha da loja em Configurações → AiqFome",
            {{"code", "AF_OAUTH_FAIL"}});
}

// Only the placeholder and import steps are the kit's here; the rest of this family's intake has
// texts of its own.
constexpr kit::IngestTexts kTexts{
    .poll_fail_code = "",
    .fetch_fail_log = "",
    .fetch_fail_code = "",
    .parse_fail_log = "",
    .parse_fail_code = "",
    .placeholder_new_log = "pedido novo — inserindo placeholder STATUS=X",
    .placeholder_retry_log = "placeholder STATUS=X encontrado — refazendo ingestão",
    .placeholder_fail_log = "falha ao inserir placeholder",
    .placeholder_fail_code = "AF_PLACEHOLDER_INSERT_FAIL",
    .placeholder_fail_info = "insert failed: ",
    .apply_fail_log = "apply do pedido falhou",
    .apply_fail_code = "AF_APPLY_FAIL",
    .saved_log = "",
    .saved_code = "",
    .ack_fail_log = "",
    .ack_fail_code = "",
    .ack_fail_info = "",
    .ack_sent_info = "",
    .status_lookup_fail_code = "",
    .auto_import_fail_code = "",
};

// A refusal of mark-as-read with one of these statuses may go through later: never "cancelled".
constexpr std::array kRetryableRefusals{401, 408, 429};

const kit::AcceptFamily kAccept{
    .texts = {.status_read_fail_code = "",
              .mark_cancelled_fail_code = "AF_MARK_CANCELLED_FAIL",
              .confirm_fail_code = "",
              .status_changed_code = "",
              .statusifood_fail_code = "",
              .import_fail_code = "AF_IMPORT_ERP_FAIL",
              .cancelled_info = "AF auto-accept: já cancelado",
              .released_info = "AF auto-accept: confirmado -> import"},
    .rule = {.needle = "cancel", .kept = kRetryableRefusals},
};

// Used for a page that could not be fetched and for one that could not be decoded; the decode
// error carries its page number.
constexpr kit::IngestSteps::PassFailure kListFailed{
    .log = "list falhou", .code = "AF_LIST_FAIL", .acao = "polling", .info = "list failed: "};

// RetryPlaceholder and IngestNew go through the same intake; a retry differs in skipping the
// "event_received" record and in telling the placeholder step that the row exists.
enum class Action { Cancel, Skip, RetryPlaceholder, IngestNew };

std::string_view ActionName(Action a) {
  switch (a) {
    case Action::Cancel:
      return "cancel";
    case Action::RetryPlaceholder:
      return "retry_placeholder";
    case Action::IngestNew:
      return "ingest_new";
    case Action::Skip:
      break;
  }
  return "skip";
}

// What to do with one listed order, given its stored row. The read flag takes no part: an order
// read elsewhere is found out from its document.
Action Decide(bool cancelled, const ports::OrderStatusRef& stored) {
  // An empty status stands for no stored row. Cancellation is looked at first, so a cancelled
  // order with a leftover placeholder is cancelled, not fetched again. A cancelled order without a
  // row has nothing to mark and is skipped.
  const bool exists = !stored.Status.empty();
  if (cancelled) return exists ? Action::Cancel : Action::Skip;
  if (!exists) return Action::IngestNew;
  return kit::IsPlaceholder(stored.Status) ? Action::RetryPlaceholder : Action::Skip;
}

// The work of one pass for one account. It keeps references to the context, the client and the
// store, so it must not outlive the call that created it, and deps.Store must not be null.
class Pass {
 public:
  Pass(const core::Context& ctx, Client& client, const IngestDeps& deps)
      : ctx_(ctx),
        client_(client),
        store_(*deps.Store),
        services_(kit::ServicesOf(deps)),
        acct_(client.IDConta()),
        k_(ctx, std::string(kPlatform), acct_, logging::WithComponentCtx(ctx, kComponent), services_, kTexts),
        log_(k_.logger()) {}

  void Run(bool scan_cancelled) {
    auto entries = fetchAllUnread();
    if (!entries) return k_.PassFailed(entries.error(), kListFailed);
    // Reached only when every requested page was fetched and decoded. A failed list returns above
    // and so also leaves out the cancelled scan.
    k_.PollAlive();
    if (!entries->empty()) log_.Debug("lista recebida", {{"count", entries->size()}});
    for (const auto& e : *entries) processEntry(e);
    if (scan_cancelled) reconcileCancelled();
  }

 private:
  // All or nothing: an error on page 2 throws away the entries of page 1 as well. Reading stops at
  // the first page that announces no more, or at kMaxUnreadPages; entries beyond that limit are
  // not seen in this pass.
  core::Result<std::vector<afListEntry>> fetchAllUnread() {
    std::vector<afListEntry> out;
    for (int page = 1; page <= kMaxUnreadPages; ++page) {
      auto body = client_.FetchUnread(ctx_, page);
      if (!body) return std::unexpected(body.error());
      auto decoded = DecodeUnreadList(*body);
      if (!decoded) return std::unexpected(core::Wrap(fmt::format("decode page {}", page), decoded.error()));
      for (auto& e : decoded->Entries) out.push_back(std::move(e));
      if (!decoded->More) break;
    }
    return out;
  }

  void processEntry(const afListEntry& entry) {
    // The trimmed id is the key for the store and the platform calls, and the cancelled scan trims
    // the same way, so both address the same row.
    const std::string order = core::TrimSpace(entry.OrderID);
    if (order.empty()) return;
    auto st = store_.AFGetOrderStatus(ctx_, acct_, order);
    // Without the stored status no action can be chosen. The order has not been marked read here,
    // so a later pass can meet it again.
    if (!st) {
      log_.Warn("falha ao ler status do pedido", {{"order_id", order}, {"err", st.error()}, {"code", "AF_APPLY_FAIL"}});
      return;
    }
    const Action action = Decide(entry.IsCancelled, *st);
    log_.Debug("unread entry", {{"order_id", order},
                                {"cancelled", entry.IsCancelled},
                                {"exists", !st->Status.empty()},
                                {"stuck_placeholder", !st->Status.empty() && kit::IsPlaceholder(st->Status)},
                                {"status", st->Status},
                                {"action", ActionName(action)}});
    switch (action) {
      case Action::Cancel:
        return markCancelled(order, "falha ao marcar pedido cancelado", "AF is_cancelled na lista");
      case Action::RetryPlaceholder:
      case Action::IngestNew:
        // Intake reports no result, so accepting is tried even when intake stopped early. It is
        // given its own lookup of the stored status to work from.
        ingestNewOrder(order, action == Action::RetryPlaceholder);
        return autoAccept(order);
      case Action::Skip:
        return;
    }
  }

  // A cancelled order: its row to "R". The order is not read on the platform, so it stays listed
  // and is met again every pass; only a change is recorded.
  void markCancelled(const std::string& order, std::string_view fail_log, std::string_view info) {
    auto changed = store_.AFMarkCancelled(ctx_, acct_, order);
    if (!changed) {
      log_.Warn(fail_log, {{"order_id", order}, {"err", changed.error()}, {"code", "AF_MARK_CANCELLED_FAIL"}});
      return;
    }
    if (!*changed) return;
    k_.AuditCancelled(order, std::string(info));
  }

  // The placeholder goes in before the document is fetched, so a failure in between leaves a
  // trace. If the fetch fails, the row stays at "X"; while the order is still listed, the next
  // pass decides RetryPlaceholder and carries on with the same row.
  void ingestNewOrder(const std::string& order, bool retry) {
    const kit::EventRef ref{"unread", order};
    if (!retry) k_.Audit(order, "event_received", ports::kAuditResponse, "AF unread novo");
    const auto placed =
        k_.Placeholder(ref, retry, [&] { return store_.AFInsertPlaceholder(ctx_, acct_, order, "unread"); });
    // Any outcome but Done stops here, before the platform is asked for the document.
    if (placed != kit::IngestSteps::Outcome::Done) return;

    auto raw = client_.FetchOrderJSON(ctx_, order);
    if (!raw) {
      log_.Warn("falha ao buscar detalhe do pedido", {{"order_id", order}, {"err", raw.error()}, {"code", "AF_FETCH_FAIL"}});
      k_.Audit(order, "fetch_order", ports::kAuditError, "fetch failed: " + raw.error().message());
      return;
    }
    // Saved before the flags and the parser are consulted, so a document that is refused further
    // down can still be looked up in the archive.
    if (!raw->empty()) jsonarchive::SaveOrder(kPlatform, order, *raw);
    // Built with Entry instead of Audit because a status code is added before it is logged.
    auto fetched = k_.Entry(order, "fetch_order", ports::kAuditResponse,
                            fmt::format("order JSON fetched, {} bytes", raw->size()));
    fetched.StatusCode = 200;
    k_.Log(std::move(fetched));

    // The flags are read apart from the full parse, so a cancelled order is recognised even when
    // the rest of its document would not parse. Cancelled is tested before read, so an order that
    // is both is marked cancelled.
    const afFlags flags = orderFlags(*raw);
    if (flags.IsCancelled) {
      return markCancelled(order, "falha ao marcar cancelado na chegada", "AF is_cancelled no detalhe");
    }
    if (flags.IsRead) {
      log_.Info("pedido já lido na plataforma por outro integrador; ingestão pulada", {{"order_id", order}});
      k_.Audit(order, "fetch_order", ports::kAuditInternal, "is_read=true no detalhe; ingestão pulada");
      return;
    }

    auto parsed = ParseOrder(*raw);
    // An amount the ERP's columns cannot hold makes the document as unreadable as bad JSON.
    if (parsed) {
      if (auto fits = domain::CheckERPLimits(*parsed); !fits) parsed = std::unexpected(core::Wrap("parse order", fits.error()));
    }
    // Bad JSON and an amount that does not fit leave by this one branch. The row is not touched,
    // so the order can be tried again from its placeholder.
    if (!parsed) {
      log_.Warn("parse do pedido falhou", {{"order_id", order}, {"err", parsed.error()}, {"code", "AF_PARSE_FAIL"}});
      k_.Audit(order, "order_parsed", ports::kAuditError, "parse failed: " + parsed.error().message());
      return;
    }
    const auto& o = *parsed;
    k_.Audit(order, "order_parsed", ports::kAuditInternal,
             fmt::format("parsed: display_id={}, items={}, payments={}", o.Header.DisplayID, o.Lines.size(),
                         o.Payments.size()));
    // Refused because the row already left "X": another pass finished the order, which it also
    // announced.
    const auto imported = k_.Import(
        ref, [&] { return store_.AFApplyReceivedOrder(ctx_, acct_, order, *raw, o.Header, o.Lines, o.Payments); });
    // Announcing comes after the import, so nobody is told of an order whose rows were not stored
    // in this pass.
    if (imported != kit::IngestSteps::Outcome::Done) return;

    k_.AnnounceSaved(order, o);
  }

  // Accepting an order here means marking it read on the platform. The lambdas capture order by
  // reference, so they are valid only until this call returns.
  void autoAccept(const std::string& order) {
    kit::AcceptOnArrival(k_, services_, order, kAccept,
                         kit::AcceptCalls{
                             .lookup = [&] { return store_.AFGetOrderStatus(ctx_, acct_, order); },
                             .accept = [&] { return client_.MarkRead(ctx_, order); },
                             .refusal = kit::RefusalOfAction,
                             .mark_cancelled = [&] { return store_.AFMarkCancelled(ctx_, acct_, order); },
                             .confirmed = [&] { return store_.AFUpdateStatusIFood(ctx_, acct_, order, "CONFIRMED"); },
                         });
  }

  // Orders cancelled after they left the unread list. Nothing is marked unless every page read.
  void reconcileCancelled() {
    std::vector<afListEntry> entries;
    for (int page = 1; page <= kMaxCancelledPages; ++page) {
      auto body = client_.FetchCancelled(ctx_, page);
      if (!body) {
        log_.Warn("varredura de cancelados falhou", {{"err", body.error()}, {"code", "AF_CANCELLED_SCAN_FAIL"}});
        return;
      }
      // Both lists are read with the same decoder.
      auto decoded = DecodeUnreadList(*body);
      if (!decoded) {
        log_.Warn("decode dos cancelados falhou", {{"err", decoded.error()}, {"code", "AF_CANCELLED_SCAN_FAIL"}});
        return;
      }
      for (auto& e : decoded->Entries) entries.push_back(std::move(e));
      if (!decoded->More) break;
    }
    // Being on this list is enough to mark an order, so the entry's IsCancelled flag is not
    // consulted.
    for (const auto& e : entries) {
      const std::string order = core::TrimSpace(e.OrderID);
      if (order.empty()) continue;
      auto changed = store_.AFMarkCancelled(ctx_, acct_, order);
      // One order that cannot be marked does not hold up the ones after it.
      if (!changed) {
        log_.Warn("falha ao marcar pedido cancelado (varredura)",
                  {{"order_id", order}, {"err", changed.error()}, {"code", "AF_MARK_CANCELLED_FAIL"}});
        continue;
      }
      // No change means no log line and no audit record, so an order that needed no update is
      // passed over in silence.
      if (!*changed) continue;
      log_.Info("pedido cancelado detectado pela varredura", {{"order_id", order}, {"code", "AF_ORDER_CANCELLED"}});
      k_.AuditCancelled(order, "AF /orders/cancelled");
    }
  }

  const core::Context& ctx_;
  Client& client_;
  ports::AiqFomeStore& store_;
  const kit::IngestServices services_;
  const std::string acct_;
  // Members are initialised in the order of declaration: k_ needs services_ and acct_ ready, and
  // log_ refers to the logger inside k_. Moving these lines would use members before they are set.
  kit::IngestSteps k_;
  const logging::Logger& log_;
};

}  // namespace

// The notice is shared by the whole process, so this lets it appear once more for whichever
// account is next found not ready.
void rearmNotReadyNotice() { notReadyNotice.Rearm(); }

// The pass works with pctx, not ctx, so its client and store calls run under the deadline. Without
// a store nothing is polled.
void RunOnce(const core::Context& ctx, Client& client, const IngestDeps& deps, bool scan_cancelled) {
  if (!deps.Store) return;
  kit::RunPass(ctx, [&](const core::Context& pctx) { Pass(pctx, client, deps).Run(scan_cancelled); }, kAFPassDeadline);
}

void RunIngestLoop(const core::Context& ctx, const std::shared_ptr<Client>& client, const IngestDeps& deps) {
  if (!client || !deps.Store) return;
  // Counts passes only (idle ticks do not): the first pass is 0, so it reads the cancelled list.
  int passes = -1;
  auto loop = kit::ClientPollLoop(*client, logging::WithComponent(kComponent), deps.Clock);
  loop.not_ready = warnNotReadyOnce;
  loop.inactive = kit::ForgetHealthOf(deps.Health, std::string(kPlatform), *client);
  // Captures passes by reference; the counter lives in this function, so it starts again when the
  // loop is started anew.
  loop.pass = [&](const core::Context& c) {
    ++passes;
    // The counter was raised just above, so the first pass computes 0 % kCancelledScanEvery, which
    // is 0, and scans. With N for that constant, passes 0, N and 2N scan and those between read
    // only the unread list.
    RunOnce(c, *client, deps, passes % kCancelledScanEvery == 0);
  };
  kit::RunPollLoop(ctx, loop);
}

}  // namespace quintaro::aiqfome
