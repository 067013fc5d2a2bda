#pragma once
// Reading Delivery Much JSON into the shared order records: the order list split into one raw
// document per order, the three members every decision needs, and one order document turned into
// a header, its lines and its payment. Pure: no state, no I/O, no logging.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "domain/time_point.hpp"

namespace quintaro::deliverymuch {

// The raw documents of the order list: none for an empty body; the entries of an object's "docs"
// array; the entries of a body that is an array ("dm orders array: <cause>" when it does not read).
// Anything else: "dm orders: formato desconhecido".
core::Result<std::vector<std::string>> DecodeOrders(std::string_view body);

struct Probe {
  std::string ID;      // as written
  std::string Status;  // trimmed, upper case
  std::string Stage;   // trimmed, upper case
};
// The id, status and stage of one order document; the reader's error when one of them is not a
// text or the document is not an object.
core::Result<Probe> OrderProbe(std::string_view doc);

// The header, the lines (each product followed by one line per chosen item) and at most one
// payment. A document that is not an object of the platform's shape fails whole: "dm parse: <cause>".
core::Result<domain::ParsedOrder> ParseOrder(std::string_view doc);

// ---- the helpers (public for the tests) ---------------------------------------------------------
// Trimmed, the first 8 bytes when longer, upper case.
std::string shortDisplayID(std::string_view id);
// `id_erp` trimmed, or `id` trimmed when that is empty.
std::string itemPlatID(std::string_view id_erp, std::string_view id);
// RFC 3339, then zone-less "T" and blank forms read as UTC, seconds with any fraction.
// Failure: "dm parse date: formato desconhecido %q".
core::Result<domain::TimePoint> parseDMDate(std::string_view s);

}  // namespace quintaro::deliverymuch
