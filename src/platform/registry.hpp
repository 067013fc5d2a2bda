#pragma once
// The one provider registry of the backend: per platform code the default account's provider,
// per account key every running account's provider. The account runtimes write it while holding
// their own lock (their lock first, this one second); readers are the order loops, the
// orchestrator and the local API.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/provider_registry.hpp"
#include "domain/platform_code.hpp"
#include "ports/marketplace_provider.hpp"

namespace quintaro::platform {

class Registry final : public app::ProviderRegistry, public app::RegisteredPlatforms {
 public:
  explicit Registry(std::shared_ptr<ports::OpenDeliveryFactory> od_factory = nullptr);

  // Files the provider as the default of the code it reports itself; a null provider is ignored.
  void Register(const ports::MarketplaceProviderPtr& provider);
  void RegisterAccount(std::string_view code, std::string_view account, ports::MarketplaceProviderPtr provider);
  void UnregisterAccount(std::string_view code, std::string_view account);
  // Drops the code's default provider; its account entries stay.
  void Unregister(std::string_view code);

  ports::MarketplaceProviderPtr Get(std::string_view code) const override;
  ports::MarketplaceProviderPtr GetByAccount(std::string_view code, std::string_view account) const override;
  std::vector<domain::PlatformCode> RegisteredCodes() const override;

  // Builds ad-hoc Open Delivery providers; nullptr when none was given.
  const std::shared_ptr<ports::OpenDeliveryFactory>& OpenDeliveryFactory() const { return odFactory_; }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, ports::MarketplaceProviderPtr, std::less<>> byCode_;
  std::map<std::string, ports::MarketplaceProviderPtr, std::less<>> byAccount_;
  std::shared_ptr<ports::OpenDeliveryFactory> odFactory_;
};

std::shared_ptr<Registry> NewRegistry(std::shared_ptr<ports::OpenDeliveryFactory> od_factory = nullptr);

}  // namespace quintaro::platform
