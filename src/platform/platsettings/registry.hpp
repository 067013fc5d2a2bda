#pragma once
// The settings registry: one settings panel per platform code, and the platform catalogue with a
// flag telling which platforms have a panel.
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace quintaro::platsettings {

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

// Upper case, then blanks trimmed.
std::string normCode(std::string_view code);

class Registry {
 public:
  void Register(std::shared_ptr<Admin> panel);
  std::shared_ptr<Admin> Get(std::string_view code) const;
  std::vector<std::string> RegisteredCodes() const;
  std::vector<ListPlatformEntry> ListWithCatalog() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Admin>> byID_;
};

std::shared_ptr<Registry> NewRegistry();

}  // namespace quintaro::platsettings
