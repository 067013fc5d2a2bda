#pragma once
// Reading iFood order documents (the body of the order query) into the shared order records.
// Pure: no state, nothing read but the argument, nothing written but one debug log line.
#include <string_view>

#include "core/error.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::ifood {

// The header, the lines (depth first, parents before their children) and the payments (the
// methods in document order, then the sponsored vouchers). A document that is not JSON, or where
// a key the parser reads holds another JSON type, fails whole: "parse order: <reader's text>".
core::Result<domain::ParsedOrder> ParseIFoodOrder(std::string_view raw);

// True when "additionalInfo"."metadata"."orderType" is exactly "OFF_PLATFORM": an order iFood only
// relays for another platform. False for anything else, unreadable documents included.
bool IsIFoodOffPlatform(std::string_view raw);

}  // namespace quintaro::ifood
