#pragma once
// Reading Delivery Direto documents into the shared order records: one order document into the
// header, its lines and its one payment; one answer of the order listing into its raw order
// documents and paging numbers; and the three fields the worker and the provider decide on before
// a full parse. Pure: no state, no I/O but one debug log line per parsed order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "domain/time_point.hpp"

namespace quintaro::deliverydireto {

// The header, the lines (each item followed by its options; each combo by its sub-items, then its
// options; the loyalty reward last) and exactly one payment. Money comes in whole cents: a
// fractional amount there, an id that is neither a number nor a text holding one, or a member of
// another JSON type fails the whole document: "dd parse order: <reader's text>"; a document
// without an id fails with "dd parse order: sem id".
core::Result<domain::ParsedOrder> ParseOrder(std::string_view doc);

struct Pagination {
  std::int64_t CurrentOffset = 0;
  std::int64_t Limit = 0;
  std::int64_t TotalItems = 0;
};

struct OrdersPage {
  // Each order document as its own JSON text: values byte for byte, white space between them dropped.
  std::vector<std::string> Orders;
  Pagination Paging;
};

// A listing answer: a bare array of orders (paging 0, 0 and the number of orders) or the envelope
// {"data":{"orders":[...],"pagination":{...}}}. A blank body holds no orders. Failures:
// "dd orders array: %w", "dd orders envelope: %w", "dd orders: formato desconhecido" (no "data").
core::Result<OrdersPage> DecodeOrdersPage(std::string_view body);

struct Probe {
  std::string ID;      // empty when the document has none
  std::string Status;  // trimmed, upper case
  bool IsCanceled = false;
};

// Only the order id, the status and the cancellation mark; the reader's error when they do not read.
core::Result<Probe> OrderProbe(std::string_view doc);

// RFC 3339 with its offset, else a local "YYYY-MM-DD hh:mm:ss" (both with an optional fraction);
// otherwise "dd parse date: formato desconhecido %q".
core::Result<domain::TimePoint> parseDDDate(std::string_view s);

}  // namespace quintaro::deliverydireto
