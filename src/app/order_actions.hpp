#pragma once
// What the local API asks of the order core for one stored order: release it to the ERP, bring an
// archived one back and release it, or write a status letter (the cancel).
#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "ports/order_importer.hpp"

namespace quintaro::app {

class OrderActions : public ports::OrderImporter {
 public:
  virtual core::Result<void> ImportArchivedOrder(const core::Context& ctx, std::int64_t cod) = 0;
  virtual core::Result<void> SetOrderStatusByCOD(const core::Context& ctx, std::int64_t cod,
                                                 std::string_view status) = 0;
};

}  // namespace quintaro::app
