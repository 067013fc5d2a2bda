#pragma once
// The steps of the Anota AI parser, shared by its files and their tests.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "domain/parsed_order.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::anotaai {

using core::RawJSON;
using domain::TimePoint;
using kit::RawFields;

// ---- header (parser.cpp) ------------------------------------------------------------------------

// The display id made from an order id: trimmed, cut to its first 8 bytes (never inside a character),
// upper-cased.
std::string shortDisplayID(std::string_view id);

// ---- times (times.cpp) ---------------------------------------------------------------------------

// RFC 3339 with a zone, then "2006-01-02T15:04:05" and "2006-01-02 15:04:05" in local time, each
// with an optional fraction of a second. Failure: "aa parse date: formato desconhecido %q".
core::Result<TimePoint> parseAADate(std::string_view s);

// "HH:MM" (anything after the minutes ignored; hour 0-23, minute 0-59) on the local calendar day of
// `ref`, seconds 0. Nothing when it does not read.
std::optional<TimePoint> scheduleClock(std::string_view clock, TimePoint ref);

struct ScheduleWindow {
  TimePoint start;
  TimePoint end;
};

// The window of a scheduled order: `start` on the day of `date`, moved a day back or forward when
// more than 12 hours away from it; `end` on the start's day, a day later when before the start.
// Nothing when the date or either clock does not read.
std::optional<ScheduleWindow> scheduleWindow(std::string_view date, std::string_view start, std::string_view end);

// ---- lines and payments (lines.cpp) --------------------------------------------------------------

// The lines of an order's items and their sub-items, at any depth (failures kept in `f`).
std::vector<domain::VovAzuvivizOrderLine> flattenAAItems(RawFields& f, const std::vector<RawJSON>& items);

// One payment per entry of "payments", in order (failures kept in `f`).
std::vector<domain::IFoodPayment> parseAAPayments(RawFields& f, const std::vector<RawJSON>& payments);

std::string aaPaymentNome(std::string_view code, std::string_view card_selected, std::string_view name);
std::string aaPaymentCode(std::string_view card_selected, std::string_view code);

}  // namespace quintaro::anotaai
