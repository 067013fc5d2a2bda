#pragma once
// Release of a stored order to the ERP. Every connector's worker holds one (automatic acceptance,
// or the platform reporting as accepted an order still pending here); the orchestrator is the
// object behind it.
#include <cstdint>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::ports {

class OrderImporter {
 public:
  virtual ~OrderImporter() = default;
  // Sets the integration order with that COD to "A" (approved for the ERP), or says why not.
  virtual core::Result<void> RequestERPImport(const core::Context& ctx, std::int64_t cod) = 0;
};

}  // namespace quintaro::ports
