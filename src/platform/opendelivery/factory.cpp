/*
 * Builds a provider from one runtime description by copying its fields into credentials, making a
 * client from them and a generic spec, and handing that client to the provider.
 */
#include "platform/opendelivery/factory.hpp"

#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/provider.hpp"

namespace quintaro::opendelivery {

core::Result<ports::MarketplaceProviderPtr> Factory::NewProvider(const ports::OpenDeliveryRuntime& runtime) {
  if (runtime.BaseURL.empty()) return core::Fail("opendelivery: BaseURL obrigatória");
  Credentials creds;
  creds.BaseURL = runtime.BaseURL;
  creds.MerchantID = runtime.Merchant;
  creds.ClientID = runtime.ClientID;
  creds.ClientSecret = runtime.Secret;
  creds.PollInterval = std::chrono::seconds(12);
  // Both arguments take the address from `runtime`, so moving `creds` here cannot empty the spec's
  // copy.
  std::shared_ptr<Client> client = NewClient(GenericSpec(runtime.Code, runtime.Name, runtime.BaseURL), std::move(creds));
  return std::make_shared<Provider>(std::move(client));
}

}  // namespace quintaro::opendelivery
