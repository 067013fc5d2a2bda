#pragma once
// Reading Open Delivery order documents into the shared order records. One parser serves the
// fourteen platforms; a platform's row switches what differs, and the payload adapters turn the
// known deviations of some platforms into the common shape first. Pure: no state, no I/O but one
// debug log line per parsed order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/order_rows.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::opendelivery {

// The header, the lines (depth first, parents before their children) and the payments (the
// methods in document order, then the sponsored vouchers). A document that is not a JSON object, or
// where a key the parser reads holds another JSON type, fails whole: "parse order: <reader's text>".
// An unknown code parses with every platform switch off and no adapter.
core::Result<domain::ParsedOrder> ParseOrder(std::string_view code, std::string_view doc);

// The order's fees for the operator, 0 and negative prices included. Never fails: a document that
// does not read gives none.
std::vector<domain::OrderFeeRow> ParseFees(std::string_view doc);

// The document the common parse reads: the platform's adapter applied ("AD", "DI", "KT", "MC",
// "QD"), every other code unchanged.
std::string adaptPayload(std::string_view code, std::string_view doc);

// An indoor order of a table-linking platform that carries no usable table or tab.
bool indoorSemVinculo(std::string_view code, const domain::OpenDeliveryOrderPatch& patch);

// The document's "indoor"."place" and "indoor"."tab", trimmed; both empty when it does not read.
std::pair<std::string, std::string> indoorLocalRaw(std::string_view doc);

}  // namespace quintaro::opendelivery
