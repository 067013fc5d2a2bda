#pragma once
// The guard in front of every provider operation but Code: a provider over a missing client, or a
// client whose credentials are incomplete, sends nothing and fails with the family's text.
#include <memory>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::kit {

template <class Client>
core::Result<void> ProviderUsable(const std::shared_ptr<Client>& client, std::string_view not_configured) {
  if (!client || !client->Ready()) return core::Fail("{}", not_configured);
  return {};
}

}  // namespace quintaro::kit
