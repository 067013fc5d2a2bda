#pragma once
// Providers for Open Delivery platforms outside the platform table: the generic row with the
// platform's code, name and base address.
#include "platform/opendelivery/spec.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::opendelivery {

class Factory final : public ports::OpenDeliveryFactory {
 public:
  // A provider over a new client of the platform (an inactive account polling every 12 s);
  // refused without a base address.
  core::Result<ports::MarketplaceProviderPtr> NewProvider(const ports::OpenDeliveryRuntime& runtime) override;
};

}  // namespace quintaro::opendelivery
