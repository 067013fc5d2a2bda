/*
 * Files settings panels under their normalised code and merges the set of known codes into the
 * platform catalogue. Writers take the lock exclusively and readers share it.
 */
#include "platform/platsettings/registry.hpp"

#include <algorithm>
#include <mutex>

#include "core/utf8.hpp"
#include "domain/platform_catalog.hpp"

namespace quintaro::platsettings {

void Registry::Register(std::shared_ptr<Admin> panel) {
  if (!panel) return;
  // The code is read before the panel is moved into the map. A second panel with the same code
  // replaces the first.
  auto code = normCode(panel->PlatformCode());
  std::unique_lock lk(mu_);
  byID_[code] = std::move(panel);
}

std::shared_ptr<Admin> Registry::Get(std::string_view code) const {
  auto key = normCode(code);
  std::shared_lock lk(mu_);
  auto it = byID_.find(key);
  return it == byID_.end() ? nullptr : it->second;
}

std::vector<std::string> Registry::RegisteredCodes() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  for (const auto& [code, _] : byID_) out.push_back(code);  // std::map: ascending byte order
  return out;
}

std::vector<ListPlatformEntry> Registry::ListWithCatalog() const {
  // A snapshot taken under the lock, which is free again during the loop; a panel registered
  // meanwhile does not show.
  auto codes = RegisteredCodes();
  std::vector<ListPlatformEntry> out;
  for (const auto& d : domain::KnownTaveloPlatforms()) {
    ListPlatformEntry e;
    e.Code = d.Code;
    e.DisplayName = d.DisplayName;
    e.DefaultBaseURL = d.DefaultBaseURL;
    e.QuintaroIniKey = d.QuintaroIniKey;
    e.Implementation = d.Implementation;
    // Catalogue codes are compared as they stand, so they match when already in normalised form.
    e.SettingsAvailable = std::find(codes.begin(), codes.end(), d.Code) != codes.end();
    e.Active = false;
    out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<Registry> NewRegistry() { return std::make_shared<Registry>(); }

}  // namespace quintaro::platsettings
