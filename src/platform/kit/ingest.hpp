#pragma once
// The steps every connector's ingest pass is made of, with the family's texts and codes as data:
// the poll's outcome (silent on shutdown, otherwise a warning, an audit entry and a health error;
// the account alive on success), fetch-archive-parse with the age rule, the placeholder (new or
// met again), the import (another pass having finished the order first counts as a duplicate),
// the "new_order" message, the timed acknowledgement, the release on arrival, and the audit,
// log and message helpers. A family orders the steps and keeps its own store port.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "domain/parsed_order.hpp"
#include "logging/logger.hpp"
#include "ports/audit.hpp"
#include "ports/broadcaster.hpp"
#include "ports/order_importer.hpp"
#include "ports/order_store_results.hpp"
#include "ports/platform_health.hpp"

namespace quintaro::kit {

// A document created longer ago than this is acknowledged and not stored.
inline constexpr auto kMaxOrderAge = std::chrono::hours(8);

// What a pass needs besides the client: the family's order store and the shared services. Only
// the store is required.
template <class StoreT>
struct IngestDeps {
  std::shared_ptr<StoreT> Store;
  std::shared_ptr<ports::OrderImporter> Importer;  // none: no automatic acceptance
  std::function<bool()> AutoAccept;                // none: no automatic acceptance
  std::shared_ptr<ports::Broadcaster> Hub;         // none: no interface messages
  std::shared_ptr<ports::HealthMarker> Health;     // none: no health marks
  std::shared_ptr<ports::AuditLogger> Audit;       // none: nothing audited
  const core::Clock* Clock = nullptr;              // the ticker and the age rule; null: the real clock
};

// The shared services of a pass (IngestDeps without the store).
struct IngestServices {
  std::shared_ptr<ports::OrderImporter> Importer;
  std::function<bool()> AutoAccept;
  std::shared_ptr<ports::Broadcaster> Hub;
  std::shared_ptr<ports::HealthMarker> Health;
  std::shared_ptr<ports::AuditLogger> Audit;
  const core::Clock* Clock = nullptr;
};

template <class Deps>
IngestServices ServicesOf(const Deps& d) {
  return IngestServices{d.Importer, d.AutoAccept, d.Hub, d.Health, d.Audit, d.Clock};
}

// The family's texts (log messages are Portuguese, audit texts as the family writes them) and codes.
struct IngestTexts {
  std::string_view poll_fail_code;
  std::string_view fetch_fail_log;
  std::string_view fetch_fail_code;
  std::string_view parse_fail_log;
  std::string_view parse_fail_code;
  std::string_view placeholder_new_log;    // before inserting one
  std::string_view placeholder_retry_log;  // a placeholder met again
  std::string_view placeholder_fail_log;
  std::string_view placeholder_fail_code;
  std::string_view placeholder_fail_info;  // audit, before the error
  std::string_view apply_fail_log;         // ERROR
  std::string_view apply_fail_code;
  std::string_view saved_log;              // INFO after the import
  std::string_view saved_code;
  std::string_view ack_fail_log;
  std::string_view ack_fail_code;
  std::string_view ack_fail_info;  // audit, before the error
  std::string_view ack_sent_info;  // audit, before the event id
  std::string_view status_lookup_fail_code;
  std::string_view auto_import_fail_code;
};

// One event as the shared steps see it.
struct EventRef {
  std::string_view id;
  std::string_view order_id;
};

class IngestSteps {
 public:
  IngestSteps(const core::Context& ctx, std::string platform, std::string account, logging::Logger log,
              IngestServices services, const IngestTexts& texts);

  const core::Context& ctx() const { return ctx_; }
  const logging::Logger& logger() const { return log_; }
  const core::Clock& clock() const { return clock_; }
  const std::string& platform() const { return platform_; }
  const std::string& account() const { return account_; }

  // ---- the poll ---------------------------------------------------------------------------------
  // A failed poll: nothing when the pass was cancelled (a shutdown is no failure of the account);
  // otherwise WARN "polling falhou", the audit "polling"/"ERR" and the account's health error.
  void PollFailed(const core::Error& err);
  void PollAlive();
  // What a failure that ends the pass writes: WARN `log` with `code`, and the audit `acao`/"ERR"
  // with `info` followed by the error text.
  struct PassFailure {
    std::string_view log;
    std::string_view code;
    std::string_view acao;
    std::string_view info;
  };
  // PollFailed for a pass that fails elsewhere (the family's list, its onboarding).
  void PassFailed(const core::Error& err, const PassFailure& t);

  // ---- fetch, archive, parse ----------------------------------------------------------------------
  struct Fetched {
    std::string raw;
    domain::ParsedOrder order;
  };
  struct FetchSteps {
    std::function<core::Result<std::string>()> fetch;
    // The document as the family stores it (decrypted, ...); may be empty.
    std::function<std::string(std::string)> prepare;
    std::function<core::Result<domain::ParsedOrder>(std::string_view raw)> parse;
    // After a successful parse: true when the order is dropped (the family logged and audited it).
    std::function<bool(const std::string& raw, const domain::ParsedOrder& order)> discard;
    // The order's creation time as the age audit writes it; empty: CreatedAtAsWritten.
    std::function<std::string(const std::string& raw, domain::TimePoint created)> created_text;
    std::function<bool()> ack;
    // A platform that lists only live orders: no document is too old to store.
    bool no_age_rule = false;
  };
  // Fetches, archives (before parsing, so a document that never parses is still kept for
  // replay), parses and applies the age rule. Nothing comes back when the pass is to stop here;
  // `*acked` then says whether the event was acknowledged (a discarded order is).
  std::optional<Fetched> FetchArchiveParse(std::string_view order_id, const FetchSteps& s, bool* acked);

  // ---- placeholder and import -------------------------------------------------------------------
  enum class Outcome { Done, Duplicate, Failed };
  // A placeholder met again (`retry`), or a new one written by `insert`. An insert refused with
  // ports::ErrOrderAlreadyImported (the order was sold or archived meanwhile) is a duplicate.
  // `quiet`: no INFO and no audit entries (only a failure's warning).
  Outcome Placeholder(EventRef e, bool retry, const std::function<core::Result<void>()>& insert, bool quiet = false);
  // The import. Refused with ports::ErrOrderAlreadyImported (another pass finished the order
  // first, nothing of ours written) it is a duplicate; any other failure is logged and audited.
  Outcome Import(EventRef e, const std::function<core::Result<void>()>& apply);
  // The audit "order_saved" X -> P, the INFO, and the "new_order" message.
  void Announce(EventRef e, const Fetched& f);
  // The same for a family that writes "saved, items=N, payments=N" and INFO "pedido gravado no
  // MySQL" with the order's total.
  void AnnounceSaved(std::string_view order_id, const domain::ParsedOrder& o);

  // ---- acknowledgement and release -------------------------------------------------------------
  // The acknowledgement, timed, with its audit entry either way; true when it went through.
  bool AckTimed(EventRef e, const std::function<core::Result<void>()>& ack);
  // With automatic acceptance on: the order is released to the ERP when it is still "P".
  void ReleaseOnArrival(std::string_view order_id,
                        const std::function<core::Result<ports::OrderStatusRef>()>& lookup);

  // ---- audit, log, messages ---------------------------------------------------------------------
  ports::AuditEntry Entry(std::string_view order, std::string_view acao, std::string_view dir, std::string info) const;
  void Log(ports::AuditEntry a);
  void Audit(std::string_view order, std::string_view acao, std::string_view dir, std::string info);
  // The audit "platform_status"/"RES" to "R": the platform cancelled the order.
  void AuditCancelled(std::string_view order, std::string info);
  void Broadcast(const core::Json& msg);

 private:
  const core::Context& ctx_;
  const std::string platform_;
  const std::string account_;
  const logging::Logger log_;
  const IngestServices s_;
  const IngestTexts& t_;
  const core::Clock& clock_;
};

// The orders of one pass whose event stayed in the queue: their later events of that pass are left
// there too, so a cancellation never overtakes the order's own failed arrival.
class Unsettled {
 public:
  void Add(std::string_view order) { orders_.emplace(order); }
  bool Contains(std::string_view order) const { return orders_.contains(order); }

 private:
  std::set<std::string, std::less<>> orders_;
};

// The order's creation time in the offset its document's top-level "createdAt" is written in
// (UTC when that does not read), whatever this machine's zone.
std::string CreatedAtAsWritten(std::string_view raw, domain::TimePoint created);

// The placeholder letter "X", whatever its case and surrounding blanks.
bool IsPlaceholder(std::string_view status);

}  // namespace quintaro::kit
