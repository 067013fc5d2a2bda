#pragma once
// Reading Anota AI documents: the pending-order list, an order's check code, and an order into the
// shared order records. Pure: no state, no I/O but one debug log line per parsed order.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::anotaai {

// One entry of the pending-order list.
struct aaListEntry {
  std::string ID;        // "_id" as sent (not trimmed)
  core::RawJSON Check;   // "check" as sent, any JSON value; null when absent
};

// The entries of a list document ("info"."docs"). An empty document, an absent or null "info" and
// an "info" without "docs" give none. Failures: "aa list: <reader's text>" for a document that is
// not a JSON object, "aa list info: <reader's text>" for an "info" or a "docs" of the wrong shape.
core::Result<std::vector<aaListEntry>> DecodeList(std::string_view doc);

// A check code from any JSON value: null 0; a number truncated toward zero; a text trimmed and
// read as a signed decimal prefix ("4abc" is 4); anything else, or a number beyond an int, 0.
int checkAsInt(const core::RawJSON& v);

// The check code of an order document: of "info" when the document has that member (null
// included, which gives 0), else of the document itself. 0 when anything does not read.
int checkFromOrderJSON(std::string_view doc);

// What a check code means to this connector. 0 is a new order waiting for acceptance, 1 an order
// accepted on the platform, 2 and 3 later steps; any code not named here calls for nothing.
inline constexpr int kCheckNew = 0;
inline constexpr int kCheckAccepted = 1;

// 4, 5, 41, 42 and -4: the order was cancelled on the platform.
bool isCancelledCheck(int code);

// Whether an order with this check code has passed the step (1 acceptance, 2 ready): -2 counts as
// past acceptance only, 2 and 3 as past both.
bool checkPastStep(int code, int step);

// The header, the lines (depth first, each item before its sub-items) and the payments (in document
// order). The order is "info" when the document has that member, else the document itself; a null
// "info" gives an empty header without lines or payments. Failures: "aa parse env: <reader's text>"
// for a document that is not JSON, "aa parse order: <reader's text>" for an order that does not
// read (a member of the wrong JSON type, a number beyond a double, amounts that overflow).
core::Result<domain::ParsedOrder> ParseOrder(std::string_view doc);

}  // namespace quintaro::anotaai
