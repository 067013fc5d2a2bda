#pragma once
// Reading the aiqfome partner API's documents: a page of the unread or cancelled order list, an
// order's read and cancelled flags, and an order document into the shared order records. Pure: no
// state, nothing read but the argument, nothing written but one debug log line per parsed order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "domain/time_point.hpp"

namespace quintaro::aiqfome {

struct afListEntry {
  std::string OrderID;
  bool IsRead = false;
  bool IsCancelled = false;
};

struct afListPage {
  std::vector<afListEntry> Entries;
  bool More = false;  // "links"."next" names another page
};

// One page of the unread or cancelled list. An empty body (a 204) is an empty last page; a page
// that does not read fails with "af list: <reader's text>".
core::Result<afListPage> DecodeUnreadList(std::string_view body);

struct afFlags {
  bool IsRead = false;
  bool IsCancelled = false;
};

// The order's flags, enveloped under "data" or bare. Never fails: what does not read is neither.
afFlags orderFlags(std::string_view body);

// The header, the lines (each item's line, then its additions) and at most one payment. A body
// that is not a JSON object fails with "af parse env: ...", an order with a wrongly typed key or
// an unreadable amount with "af parse order: ...".
core::Result<domain::ParsedOrder> ParseOrder(std::string_view body);

// A date-time as aiqfome writes it: "2006-01-02 15:04:05" or "2006-01-02T15:04:05" in local
// time, or RFC 3339 in its own offset; a fraction of a second accepted in all three.
core::Result<domain::TimePoint> parseAFDate(std::string_view s);

}  // namespace quintaro::aiqfome
