#pragma once
// The store's order listing as one call: up to three pages from a start offset, following the
// envelope's paging, with the offset the next call should start from. Shared by the worker (which
// carries the offset between passes) and the provider (which always starts at 0).
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/deliverydireto/client.hpp"

namespace quintaro::deliverydireto {

// Pages one call reads at most: the platform allows three listings a minute per store.
inline constexpr int kMaxPagesPerCall = 3;

struct Listing {
  std::vector<std::string> Orders;  // raw documents in listing order, those before a failure included
  int NextOffset = 0;               // where the next call starts; 0 after the last page or a failure
  std::optional<core::Error> Err;   // the page request or its reading failed
};

// A page ends the listing when it is empty, when its `currentOffset` + its orders reach
// `totalItems`, when it is a bare array, or when its paging would not move forward (a lying
// envelope never sends a call backwards nor to a negative offset). After three pages with more to
// come, the next offset is the fourth page's.
Listing fetchAllOrders(const core::Context& ctx, Client& client, int start_offset);

}  // namespace quintaro::deliverydireto
