/*
 * Carries out the shared steps from which a connector assembles one ingest pass: fetch and parse a
 * document, place a placeholder, import, announce, acknowledge and release. A step reports its own
 * failure and hands back a small result (an optional, an Outcome or a bool), so the caller decides
 * what comes next. No step remembers an order; they share only what the constructor stored. The
 * context and the texts are held by reference and must outlive the object, as must a supplied
 * clock. Audit entries made here are built by Entry and leave through Log.
 */
#include "platform/kit/ingest.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "domain/erp_limits.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "ports/errors.hpp"

namespace quintaro::kit {

// The whole trimmed text has to match, so " x " is a placeholder while an empty status or "XA" is
// not.
bool IsPlaceholder(std::string_view status) { return core::EqualFold(core::TrimSpace(status), "X"); }

// The instant comes from `created`; the document contributes only the offset. With 15:00 UTC and a
// "createdAt" ending in T12:00:00-03:00, the offset is -10800 and the text shows 12:00 at -03:00.
std::string CreatedAtAsWritten(std::string_view raw, domain::TimePoint created) {
  int offset = 0;
  if (auto doc = core::ParseJSON(raw); doc && doc->is_object()) {
    // Both layers must hold before the text is read: the lookup and the value inside it. Otherwise
    // the offset stays 0, which is UTC.
    if (auto text = core::GetString(*doc, "createdAt"); text && *text) {
      if (auto t = core::ParseRFC3339(core::TrimSpace(**text))) offset = t->offset_seconds;
    }
  }
  return core::FormatRFC3339Nano(created, offset);
}

// Members initialise in the order the class declares them. `clock_` reads `s_.Clock`, so `s_` has
// to stay declared before it.
IngestSteps::IngestSteps(const core::Context& ctx, std::string platform, std::string account, logging::Logger log,
                         IngestServices services, const IngestTexts& texts)
    : ctx_(ctx),
      platform_(std::move(platform)),
      account_(std::move(account)),
      log_(std::move(log)),
      s_(std::move(services)),
      t_(texts),
      clock_(s_.Clock ? *s_.Clock : core::RealClock()) {}

// Only the code varies by family. An error "timeout" is audited as "polling failed: timeout",
// while the health mark gets the bare "timeout".
void IngestSteps::PollFailed(const core::Error& err) {
  PassFailed(err, {.log = "polling falhou", .code = t_.poll_fail_code, .acao = "polling", .info = "polling failed: "});
}

void IngestSteps::PassFailed(const core::Error& err, const PassFailure& t) {
  // Asks the context rather than `err`, because a call cut short by shutdown may fail with some
  // other error. An expired deadline is not ErrCanceled, so it is still reported.
  if (auto done = ctx_.Err(); done && core::Is(*done, core::ErrCanceled)) return;
  log_.Warn(t.log, {{"err", err}, {"code", t.code}});
  // The order id is empty because the failure belongs to the pass, not to one order.
  Audit("", t.acao, ports::kAuditError, std::string(t.info) + err.message());
  if (s_.Health) s_.Health->MarkAccountError(platform_, account_, err.message());
}

void IngestSteps::PollAlive() {
  if (s_.Health) s_.Health->MarkAccountAlive(platform_, account_);
}

// Has three ends: a Fetched to go on with, nullopt with `*acked` false after a fetch or parse
// failure, or nullopt with the result of `s.ack()` for a dropped order. `acked` must not be null.
// `s.fetch` and `s.parse` are called unchecked, as is `s.ack` on a drop, so they must be set.
std::optional<IngestSteps::Fetched> IngestSteps::FetchArchiveParse(std::string_view order_id, const FetchSteps& s,
                                                                   bool* acked) {
  *acked = false;
  auto raw = s.fetch();
  if (!raw) {
    log_.Warn(t_.fetch_fail_log, {{"order_id", order_id}, {"err", raw.error()}, {"code", t_.fetch_fail_code}});
    Audit(order_id, "fetch_order", ports::kAuditError, "fetch failed: " + raw.error().message());
    return std::nullopt;
  }
  // From here on only the prepared text counts: it is what gets archived, measured, parsed and
  // returned.
  std::string doc = s.prepare ? s.prepare(std::move(*raw)) : std::move(*raw);
  jsonarchive::SaveOrder(platform_, order_id, doc);
  ports::AuditEntry fetched =
      Entry(order_id, "fetch_order", ports::kAuditResponse, fmt::format("order JSON fetched, {} bytes", doc.size()));
  // The fetch result carries text but no HTTP status, so a success is recorded as 200.
  fetched.StatusCode = 200;
  Log(std::move(fetched));

  auto parsed = s.parse(doc);
  // An amount the ERP's columns cannot hold makes the document as unreadable as bad JSON: stored
  // clamped it would be another order.
  if (parsed) {
    // Replacing the parsed order with an error sends an oversized amount through the same log,
    // audit and return as a failed parse.
    if (auto fits = domain::CheckERPLimits(*parsed); !fits) parsed = std::unexpected(core::Wrap("parse order", fits.error()));
  }
  if (!parsed) {
    log_.Warn(t_.parse_fail_log, {{"order_id", order_id}, {"err", parsed.error()}, {"code", t_.parse_fail_code}});
    Audit(order_id, "order_parsed", ports::kAuditError, "parse failed: " + parsed.error().message());
    return std::nullopt;
  }
  Audit(order_id, "order_parsed", ports::kAuditInternal,
        fmt::format("parsed: display_id={}, items={}, payments={}", parsed->Header.DisplayID, parsed->Lines.size(),
                    parsed->Payments.size()));

  // Runs before the age rule, so an order the family drops gets no "order_discarded_age" entry as
  // well.
  if (s.discard && s.discard(doc, *parsed)) {
    *acked = s.ack();
    return std::nullopt;
  }
  // The comparison is strict: an order exactly 8 hours old is kept, one of 8 hours and a second is
  // dropped. An order without a creation time has no age and passes.
  if (const auto& created = parsed->Header.CreatedAt;
      !s.no_age_rule && created && clock_.Now() - *created > kMaxOrderAge) {
    log_.Info("pedido descartado por idade — ACK sem importar",
              {{"order_id", order_id}, {"created_at", *created}, {"code", "ORDER_TOO_OLD"}});
    const std::string when = s.created_text ? s.created_text(doc, *created) : CreatedAtAsWritten(doc, *created);
    Audit(order_id, "order_discarded_age", ports::kAuditInternal,
          fmt::format("pedido antigo (criado em {}), descartado sem importar", when));
    *acked = s.ack();
    return std::nullopt;
  }
  return Fetched{std::move(doc), std::move(*parsed)};
}

// On a retry `insert` is not called, since the placeholder is already there, and the answer is
// Done so that the caller goes on to the import.
IngestSteps::Outcome IngestSteps::Placeholder(EventRef e, bool retry, const std::function<core::Result<void>()>& insert,
                                              bool quiet) {
  if (retry) {
    log_.Info(t_.placeholder_retry_log, {{"order_id", e.order_id}});
    if (!quiet) Audit(e.order_id, "placeholder_retry", ports::kAuditInternal, "retrying stuck STATUS=X placeholder");
    return Outcome::Done;
  }
  if (!quiet) log_.Info(t_.placeholder_new_log, {{"order_id", e.order_id}, {"event_id", e.id}});
  if (auto r = insert(); !r) {
    // Sold or archived already (an arrival redelivered after the order's whole life).
    if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) return Outcome::Duplicate;
    // Not tied to `quiet`: a failed insert must leave a trace even when the audit entry is held
    // back.
    log_.Warn(t_.placeholder_fail_log, {{"order_id", e.order_id}, {"err", r.error()}, {"code", t_.placeholder_fail_code}});
    if (!quiet) Audit(e.order_id, "order_placeholder", ports::kAuditError, std::string(t_.placeholder_fail_info) + r.error().message());
    return Outcome::Failed;
  }
  if (!quiet) Audit(e.order_id, "order_placeholder", ports::kAuditInternal, "placeholder STATUS=X inserted");
  return Outcome::Done;
}

// Success and Duplicate write nothing here. Announcing is a separate step, so the caller can keep
// a duplicate from being announced as a new order.
IngestSteps::Outcome IngestSteps::Import(EventRef e, const std::function<core::Result<void>()>& apply) {
  auto r = apply();
  if (r) return Outcome::Done;
  // Another pass finished this order first: nothing of ours was written.
  if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) return Outcome::Duplicate;
  log_.Error(t_.apply_fail_log, {{"order_id", e.order_id}, {"err", r.error()}, {"code", t_.apply_fail_code}});
  Audit(e.order_id, "order_saved", ports::kAuditError, "apply failed: " + r.error().message());
  return Outcome::Failed;
}

// Call it only after the import succeeded: X to P is merely recorded here, and the message tells
// listeners that the order exists.
void IngestSteps::AnnounceSaved(std::string_view order_id, const domain::ParsedOrder& o) {
  ports::AuditEntry saved = Entry(order_id, "order_saved", ports::kAuditInternal,
                                  fmt::format("saved, items={}, payments={}", o.Lines.size(), o.Payments.size()));
  saved.StatusDe = "X";
  saved.StatusPara = "P";
  Log(std::move(saved));
  log_.Info("pedido gravado no MySQL", {{"order_id", order_id},
                                        {"display_id", o.Header.DisplayID},
                                        {"item_count", o.Lines.size()},
                                        {"order_total", o.Header.Valor}});
  Broadcast({{"type", "new_order"}, {"plataforma", platform_}, {"order_id", order_id}, {"display_id", o.Header.DisplayID}});
}

// Has the same precondition as AnnounceSaved. `body_bytes` is the size of the prepared document,
// not of what the platform sent.
void IngestSteps::Announce(EventRef e, const Fetched& f) {
  const auto& o = f.order;
  ports::AuditEntry saved = Entry(e.order_id, "order_saved", ports::kAuditInternal,
                                  fmt::format("order saved, display_id={}, items={}, payments={}", o.Header.DisplayID,
                                              o.Lines.size(), o.Payments.size()));
  saved.StatusDe = "X";
  saved.StatusPara = "P";
  Log(std::move(saved));
  log_.Info(t_.saved_log, {{"order_id", e.order_id},
                           {"display_id", o.Header.DisplayID},
                           {"platform", platform_},
                           {"body_bytes", f.raw.size()},
                           {"item_count", o.Lines.size()},
                           {"payment_count", o.Payments.size()},
                           {"code", t_.saved_code}});
  Broadcast({{"type", "new_order"},
             {"plataforma", platform_},
             {"order_id", std::string(e.order_id)},
             {"display_id", o.Header.DisplayID}});
}

bool IngestSteps::AckTimed(EventRef e, const std::function<core::Result<void>()>& ack) {
  // The steady clock keeps a change of the system time out of the measurement. The cast below
  // drops fractions, so 42.9 ms becomes 42.
  const auto start = clock_.SteadyNow();
  auto r = ack();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Since(start)).count();
  if (!r) {
    log_.Warn(t_.ack_fail_log, {{"event_id", e.id}, {"order_id", e.order_id}, {"err", r.error()}, {"code", t_.ack_fail_code}});
    // The failure entry carries the duration too, but no status code, as the error holds only
    // text.
    ports::AuditEntry a = Entry(e.order_id, "ack", ports::kAuditError, std::string(t_.ack_fail_info) + r.error().message());
    a.DuracaoMS = ms;
    Log(std::move(a));
    return false;
  }
  ports::AuditEntry a = Entry(e.order_id, "ack", ports::kAuditRequest, std::string(t_.ack_sent_info) + std::string(e.id));
  a.StatusCode = 200;
  a.DuracaoMS = ms;
  Log(std::move(a));
  return true;
}

void IngestSteps::ReleaseOnArrival(std::string_view order_id,
                                   const std::function<core::Result<ports::OrderStatusRef>()>& lookup) {
  // Checked before the lookup, so a switched-off account costs no query. The function is asked on
  // each arrival, so a change of the switch applies to the next order.
  if (!s_.AutoAccept || !s_.AutoAccept()) return;
  auto st = lookup();
  if (!st) {
    log_.Warn("falha ao consultar status para auto-aceite",
              {{"order_id", order_id}, {"err", st.error()}, {"code", t_.status_lookup_fail_code}});
    return;
  }
  // Any other letter: the operator (or another pass) got there first.
  if (!s_.Importer || st->COD <= 0 || !core::EqualFold(core::TrimSpace(st->Status), "P")) return;
  log_.Info("auto-aceite ERP disparado na chegada do pedido",
            {{"order_id", order_id}, {"cod", st->COD}, {"code", "AUTO_ACCEPT_TRIGGERED"}});
  // Written before the request, so a failed release leaves two entries: the trigger and then the
  // error.
  Audit(order_id, "auto_import", ports::kAuditInternal, "AceitarAutomatico -> triggering ERP import");
  if (auto r = s_.Importer->RequestERPImport(ctx_, st->COD); !r) {
    log_.Warn("auto-aceite ERP falhou",
              {{"order_id", order_id}, {"cod", st->COD}, {"err", r.error()}, {"code", t_.auto_import_fail_code}});
    Audit(order_id, "auto_import", ports::kAuditError, "ERP import failed: " + r.error().message());
  }
}

// Fills only the fields common to all entries. Status letters, status code and duration keep their
// defaults until the caller sets them.
ports::AuditEntry IngestSteps::Entry(std::string_view order, std::string_view acao, std::string_view dir,
                                     std::string info) const {
  ports::AuditEntry a;
  a.CodPedido = std::string(order);
  a.Plataforma = platform_;
  a.Acao = std::string(acao);
  a.Direcao = std::string(dir);
  a.Info = std::move(info);
  return a;
}

// The one place that checks for a missing audit service, so callers need not.
void IngestSteps::Log(ports::AuditEntry a) {
  if (s_.Audit) s_.Audit->Log(ctx_, std::move(a));
}

void IngestSteps::Audit(std::string_view order, std::string_view acao, std::string_view dir, std::string info) {
  Log(Entry(order, acao, dir, std::move(info)));
}

// Only the new letter is set, since the previous one is not known here. This records the
// cancellation and changes no stored order.
void IngestSteps::AuditCancelled(std::string_view order, std::string info) {
  ports::AuditEntry a = Entry(order, "platform_status", ports::kAuditResponse, std::move(info));
  a.StatusPara = "R";
  Log(std::move(a));
}

// Without a hub the message is dropped silently, and the step that sent it still counts as done.
void IngestSteps::Broadcast(const core::Json& msg) {
  if (s_.Hub) s_.Hub->BroadcastJSON(msg);
}

}  // namespace quintaro::kit
