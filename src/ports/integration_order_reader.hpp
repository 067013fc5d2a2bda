#pragma once
// Reads of integration orders, their lines, payments and raw document (for the order loops and
// the local API). "Row id" is the integration table's COD. None is never an error.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/integration_order.hpp"
#include "domain/order_rows.hpp"

namespace quintaro::ports {

class IntegrationOrderReader {
 public:
  virtual ~IntegrationOrderReader() = default;
  virtual core::Result<std::optional<domain::IntegrationOrder>> GetArchivedByCOD(const core::Context& ctx,
                                                                                 std::int64_t cod) = 0;
  virtual core::Result<std::optional<domain::IntegrationOrder>> GetByCOD(const core::Context& ctx,
                                                                         std::int64_t cod) = 0;
  // From the live row, else from the archived row.
  virtual core::Result<std::optional<domain::RawOrderJSONRow>> GetRawOrderJSONByCOD(const core::Context& ctx,
                                                                                     std::int64_t cod) = 0;
  // Archived orders with that status, newest first.
  virtual core::Result<std::vector<domain::IntegrationOrder>> ListArchivedByStatus(const core::Context& ctx,
                                                                                   std::string_view status,
                                                                                   int limit) = 0;
  // Live orders, newest first: "P" gives P; "A" gives A and I; "R" gives R and "CANSOLICITADO";
  // any other letter that exact status. A limit of 0 or less means 100.
  virtual core::Result<std::vector<domain::IntegrationOrder>> ListByStatus(const core::Context& ctx,
                                                                           std::string_view status, int limit) = 0;
  virtual core::Result<std::vector<domain::OrderLineRow>> ListOrderLinesByMovCOD(const core::Context& ctx,
                                                                                 std::int64_t cod) = 0;
  virtual core::Result<std::vector<domain::PaymentRow>> ListPaymentsByMovCOD(const core::Context& ctx,
                                                                             std::int64_t cod) = 0;
  // Newest live orders of every status.
  virtual core::Result<std::vector<domain::IntegrationOrder>> ListRecent(const core::Context& ctx, int limit) = 0;
};

}  // namespace quintaro::ports
