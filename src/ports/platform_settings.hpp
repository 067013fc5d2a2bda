#pragma once
// The platform settings panels as the local API sees them: one panel per platform code, each
// implemented by its connector, and the catalogue of platforms with a flag telling which have one.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace quintaro::ports {

// The settings panel of one platform, implemented by each connector.
class Admin {
 public:
  virtual ~Admin() = default;
  virtual std::string PlatformCode() const = 0;
  virtual std::string DisplayName() const = 0;
  // The current settings as the operator sees them.
  virtual core::Result<core::OrderedJson> Get(const core::Context& ctx) = 0;
  // Stores the settings read from the request body; the error's text goes to the operator.
  virtual core::Result<void> Put(const core::Context& ctx, std::string_view body) = 0;
};

struct ListPlatformEntry {
  std::string Code;
  std::string DisplayName;
  std::string DefaultBaseURL;
  std::string QuintaroIniKey;
  bool SettingsAvailable = false;
  bool Active = false;
  std::string Implementation;
};

// {"code","display_name","default_base_url"?,"quintaro_ini_section"?,"settings_available","active","implementation"?}
core::OrderedJson ToJSON(const ListPlatformEntry& e);

// Upper case, then blanks trimmed: the form panels are filed and looked up under.
std::string normCode(std::string_view code);

// What the routes read of the settings registry.
class PlatformSettingsReader {
 public:
  virtual ~PlatformSettingsReader() = default;
  // The panel filed under the code (normalised); null when there is none.
  virtual std::shared_ptr<Admin> Get(std::string_view code) const = 0;
  // Every catalogued platform, in catalogue order, with SettingsAvailable set for those with a panel.
  virtual std::vector<ListPlatformEntry> ListWithCatalog() const = 0;
};

}  // namespace quintaro::ports
