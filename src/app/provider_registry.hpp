#pragma once
// How the order core finds the marketplace provider that acts on an order. The account runtimes
// fill the registry behind it; the order loops and the local API only read.
#include <string_view>
#include <vector>

#include "domain/platform_code.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::app {

class ProviderRegistry {
 public:
  virtual ~ProviderRegistry() = default;
  // The platform's default provider (the first account of its last reconcile); nullptr when none.
  virtual ports::MarketplaceProviderPtr Get(std::string_view code) const = 0;
  // The account's own provider, else the platform's default one; nullptr when neither exists.
  // Codes are matched exactly; a blank account id is the account "default".
  virtual ports::MarketplaceProviderPtr GetByAccount(std::string_view code, std::string_view account) const = 0;
};

// The codes that have a default provider, sorted byte-wise (the local API's platform list).
class RegisteredPlatforms {
 public:
  virtual ~RegisteredPlatforms() = default;
  virtual std::vector<domain::PlatformCode> RegisteredCodes() const = 0;
};

}  // namespace quintaro::app
