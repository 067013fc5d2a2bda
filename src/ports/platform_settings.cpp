/*
 * Gives platform codes one lookup form and renders catalogue entries as JSON.
 */
#include "ports/platform_settings.hpp"

#include "core/utf8.hpp"

namespace quintaro::ports {

// For example, " ifood " becomes "IFOOD".
std::string normCode(std::string_view code) { return core::TrimSpace(core::ToUpper(code)); }

core::OrderedJson ToJSON(const ListPlatformEntry& e) {
  core::OrderedJson j;
  j["code"] = e.Code;
  j["display_name"] = e.DisplayName;
  // An empty optional text drops its key, while both flags are written even when false.
  if (!e.DefaultBaseURL.empty()) j["default_base_url"] = e.DefaultBaseURL;
  if (!e.QuintaroIniKey.empty()) j["quintaro_ini_section"] = e.QuintaroIniKey;
  j["settings_available"] = e.SettingsAvailable;
  j["active"] = e.Active;
  if (!e.Implementation.empty()) j["implementation"] = e.Implementation;
  return j;
}

}  // namespace quintaro::ports
