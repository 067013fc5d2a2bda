#pragma once
// The per-account marketplace operations the order loops and the orchestrator call. One provider
// exists per stored account; providers are shared between tasks, so they are held by shared_ptr.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/platform_code.hpp"
#include "domain/remote_order_list_item.hpp"

namespace quintaro::ports {

// Step rules every provider keeps: success when the marketplace took the step or needs no call for
// it; an error that is, or wraps, ErrOrderAlreadyAdvanced when it refuses a step the order has
// already passed; any other refused call as "<context>: status <code> <body>".
class MarketplaceProvider {
 public:
  virtual ~MarketplaceProvider() = default;
  virtual core::Result<void> Acknowledge(const core::Context& ctx, std::string_view event,
                                         std::string_view order) = 0;
  virtual domain::PlatformCode Code() const = 0;
  virtual core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) = 0;
  virtual core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) = 0;
  virtual core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) = 0;
  // The order's raw document.
  virtual core::Result<std::string> FetchOrder(const core::Context& ctx, std::string_view order) = 0;
  virtual core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context& ctx) = 0;
  virtual core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) = 0;
};

using MarketplaceProviderPtr = std::shared_ptr<MarketplaceProvider>;

// What an ad-hoc Open Delivery provider is built from.
struct OpenDeliveryRuntime {
  domain::PlatformCode Code;
  std::string Name;
  std::string BaseURL;
  std::string ClientID;
  std::string Secret;
  std::string Merchant;

  bool operator==(const OpenDeliveryRuntime&) const = default;
};

class OpenDeliveryFactory {
 public:
  virtual ~OpenDeliveryFactory() = default;
  virtual core::Result<MarketplaceProviderPtr> NewProvider(const OpenDeliveryRuntime& runtime) = 0;
};

}  // namespace quintaro::ports
