#pragma once
// Offered by a provider whose platform concludes eat-in orders as soon as they are confirmed.
// The confirmation loop asks the provider at run time whether it offers this.
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::ports {

class IndoorConcluder {
 public:
  virtual ~IndoorConcluder() = default;
  // True when the order was concluded on the platform; false when nothing was due.
  virtual core::Result<bool> ConcludeIndoorOnImport(const core::Context& ctx, std::string_view order) = 0;
};

}  // namespace quintaro::ports
