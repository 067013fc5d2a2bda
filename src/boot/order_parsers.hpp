#pragma once
// Every connector's order parser by platform code, for the replay and the manual import, and the
// Open Delivery fee reader of the order-fees route.
#include <memory>

#include "adapters/httpapi/deps.hpp"
#include "app/replayer.hpp"

namespace quintaro::boot {

// "IF" and the fourteen Open Delivery codes; each connector adds its rows.
app::ParserTable OrderParsers();

// The fees of a stored Open Delivery order document.
std::shared_ptr<httpapi::FeeParser> OpenDeliveryFees();

}  // namespace quintaro::boot
