#pragma once
// Helpers the client's files share.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::opendelivery {

// A token reply asked for under credentials that have changed since.
extern const core::Error ErrTokenDiscarded;

// The order id as one path segment.
std::string OrderSegment(std::string_view order_id);
// A body as errors and logs quote it.
std::string Preview(std::string_view body);

}  // namespace quintaro::opendelivery
