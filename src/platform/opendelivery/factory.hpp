#pragma once
// Providers for Open Delivery platforms outside the platform table: a generic row (the protocol as
// most platforms speak it) with the platform's code, name and base address.
#include "platform/opendelivery/spec.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::opendelivery {

// The row an ad-hoc platform is spoken to with: "/oauth/token", "/v1", the merchant id as a plain
// header, action bodies, 12 s polls; every other flag off.
Spec GenericSpec(const ports::OpenDeliveryRuntime& runtime);

class Factory final : public ports::OpenDeliveryFactory {
 public:
  // A provider over a new client of the platform (an inactive account polling every 12 s);
  // refused without a base address.
  core::Result<ports::MarketplaceProviderPtr> NewProvider(const ports::OpenDeliveryRuntime& runtime) override;
};

}  // namespace quintaro::opendelivery
