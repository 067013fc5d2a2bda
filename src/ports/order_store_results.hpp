#pragma once
// Results shared by the per-platform order-store interfaces.
#include <cstdint>
#include <string>

namespace quintaro::ports {

// The stored status of an order and its row id (COD). No row: an empty status and 0, no error.
struct OrderStatusRef {
  std::string Status;  // as stored: neither trimmed nor upper-cased
  std::int64_t COD = 0;

  bool Found() const { return COD != 0 || !Status.empty(); }
  bool operator==(const OrderStatusRef&) const = default;
};

}  // namespace quintaro::ports
