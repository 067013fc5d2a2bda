#pragma once
// Automatic acceptance of a freshly imported order on a marketplace that wants the order taken
// there before the kitchen starts: with the switch on and the order still "P", the platform call
// takes it; a refusal the family reads as "already cancelled there" marks the order cancelled and
// imports nothing; any other failure leaves it pending for the operator (never retried, so a
// flaky platform cannot take an order twice). After the call the stored status is read again, so
// an operator who accepted meanwhile is not overtaken; then STATUSIFOOD "CONFIRMED" and the
// release to the ERP. What differs between the families (the call, the refusal rule, codes and
// texts) is data.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/kit/ingest.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::kit {

// A refused platform call as the family's client reports it.
struct Refusal {
  int status = 0;
  std::string body;
};

// When a refusal means the order was cancelled on the platform: a status from 400 to 499 not in
// `kept` (statuses a later attempt may get through), whose body, lower-cased, holds `needle`.
// An empty needle: no refusal does.
struct CancelledRefusal {
  std::string_view needle;
  std::span<const int> kept;
};
bool MeansCancelled(const CancelledRefusal& rule, const Refusal& r);

// The refusal behind a kit::ActionError anywhere in `err`'s wraps; none for any other failure.
std::optional<Refusal> ActionRefusal(const core::Error& err);

// The family's texts and codes; an empty code is left out of its log line.
struct AcceptTexts {
  std::string_view status_read_fail_code;     // the first status read
  std::string_view mark_cancelled_fail_code;
  std::string_view confirm_fail_code;
  std::string_view status_changed_code;       // the second status read
  std::string_view statusifood_fail_code;
  std::string_view import_fail_code;
  std::string_view cancelled_info;  // audit "platform_status" -> R, e.g. "AF auto-accept: já cancelado"
  std::string_view released_info;   // audit "auto_import" P -> A, e.g. "AF auto-accept: confirmado -> import"
};

struct AcceptFamily {
  AcceptTexts texts;
  CancelledRefusal rule;
};

// The family's calls for one order.
struct AcceptCalls {
  std::function<core::Result<ports::OrderStatusRef>()> lookup;
  std::function<core::Result<void>()> accept;  // the platform call
  // The refusal behind a failed call; none for a failure that is not one. May be empty.
  std::function<std::optional<Refusal>(const core::Error&)> refusal;
  std::function<core::Result<bool>()> mark_cancelled;  // may be empty when the rule has no needle
  std::function<core::Result<bool>()> confirmed;       // STATUSIFOOD "CONFIRMED"
};

// After every intake of a new or stuck order, whatever its outcome.
void AcceptOnArrival(IngestSteps& k, const IngestServices& s, std::string_view order_id, const AcceptFamily& family,
                     const AcceptCalls& calls);

}  // namespace quintaro::kit
