#pragma once
// The stored marketplace accounts as the settings screens edit them, and whether each platform has
// an active one (the platform list's flag). Served by the ERP order store.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/platform_account.hpp"

namespace quintaro::ports {

class PlatformAccountStore {
 public:
  virtual ~PlatformAccountStore() = default;
  // Whether a row matched and was deleted.
  virtual core::Result<bool> DeletePlatformAccount(const core::Context& ctx, std::string_view code,
                                                   std::string_view idconta) = 0;
  virtual core::Result<std::vector<domain::PlatformAccount>> ListPlatformAccounts(const core::Context& ctx,
                                                                                  std::string_view code) = 0;
  // Creates or updates the account; blank secrets leave the stored ones (see the store).
  virtual core::Result<void> UpsertPlatformAccount(const core::Context& ctx, const domain::PlatformAccount& a) = 0;
};

// An optional capability of the order reader: upper-case platform code -> at least one account of
// it is active. Looked for at run time; a reader without it leaves every platform inactive.
class platformActiveReader {
 public:
  virtual ~platformActiveReader() = default;
  virtual core::Result<std::map<std::string, bool>> ListActivePlatforms(const core::Context& ctx) = 0;
};

}  // namespace quintaro::ports
