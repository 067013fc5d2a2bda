#pragma once
#include <cstdint>
#include <optional>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/integration_order.hpp"

namespace quintaro::ports {

class OrderDeleter {
 public:
  virtual ~OrderDeleter() = default;
  // Removes one order (live, else archived) with its lines and payments; gives the header as it
  // was, or nullopt when neither table has it.
  virtual core::Result<std::optional<domain::IntegrationOrder>> DeleteOrderByCOD(const core::Context& ctx,
                                                                                 std::int64_t cod) = 0;
};

}  // namespace quintaro::ports
