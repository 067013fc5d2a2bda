/*
 * Holds two maps under one lock: the default provider per platform code and a provider per account
 * key. Account lookups try the account's own entry first and fall back to the code's default.
 * Codes are matched exactly, while account ids go through domain::AccountKey on every write and
 * read.
 */
#include "platform/registry.hpp"

#include <mutex>

#include "domain/account_key.hpp"

namespace quintaro::platform {

Registry::Registry(std::shared_ptr<ports::OpenDeliveryFactory> od_factory) : odFactory_(std::move(od_factory)) {}

void Registry::Register(const ports::MarketplaceProviderPtr& provider) {
  if (!provider) return;
  std::unique_lock lk(mu_);
  // Replaces an earlier default of the same code.
  byCode_[provider->Code()] = provider;
}

void Registry::RegisterAccount(std::string_view code, std::string_view account,
                               ports::MarketplaceProviderPtr provider) {
  if (!provider) return;
  std::unique_lock lk(mu_);
  byAccount_[domain::AccountKey(code, account)] = std::move(provider);
}

// Afterwards GetByAccount answers with the code's default, if there is one, rather than null.
void Registry::UnregisterAccount(std::string_view code, std::string_view account) {
  std::unique_lock lk(mu_);
  byAccount_.erase(domain::AccountKey(code, account));
}

void Registry::Unregister(std::string_view code) {
  std::unique_lock lk(mu_);
  // std::less<> lets find take the string_view without building a string.
  if (auto it = byCode_.find(code); it != byCode_.end()) byCode_.erase(it);
}

ports::MarketplaceProviderPtr Registry::Get(std::string_view code) const {
  std::shared_lock lk(mu_);
  auto it = byCode_.find(code);
  // The caller gets a shared pointer, so the provider outlives a later Unregister while in use.
  return it == byCode_.end() ? nullptr : it->second;
}

ports::MarketplaceProviderPtr Registry::GetByAccount(std::string_view code, std::string_view account) const {
  // Built before locking to keep the locked part short.
  const std::string key = domain::AccountKey(code, account);
  // Both lookups under one lock, so no writer slips in between them.
  std::shared_lock lk(mu_);
  if (auto it = byAccount_.find(key); it != byAccount_.end()) return it->second;
  auto it = byCode_.find(code);
  return it == byCode_.end() ? nullptr : it->second;
}

std::vector<domain::PlatformCode> Registry::RegisteredCodes() const {
  std::shared_lock lk(mu_);
  std::vector<domain::PlatformCode> out;
  out.reserve(byCode_.size());
  // std::map over std::string already keeps byte-wise order.
  for (const auto& [code, _] : byCode_) out.push_back(code);
  return out;
}

std::shared_ptr<Registry> NewRegistry(std::shared_ptr<ports::OpenDeliveryFactory> od_factory) {
  return std::make_shared<Registry>(std::move(od_factory));
}

}  // namespace quintaro::platform
