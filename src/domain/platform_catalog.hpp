#pragma once
// The catalogue of the nineteen marketplaces the system knows.
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/platform_code.hpp"

namespace quintaro::domain {

struct PlatformDescriptor {
  PlatformCode Code;
  std::string DisplayName;
  std::string DefaultBaseURL;  // from kPlatformEndpoints
  std::string QuintaroIniKey;  // settings section key, e.g. "IFOOD"
  std::string Implementation;  // "active" on every row

  bool operator==(const PlatformDescriptor&) const = default;
};

// A fresh copy on every call, in the fixed order IF, DD, DM, AA, TD, QD, MC, MCAI, 99, BD, CCM, AD,
// P10, AF, DI, MP, KT, CW, ZS; callers may change their copy freely.
std::vector<PlatformDescriptor> KnownTaveloPlatforms();

// {"code","display_name","default_base_url"?,"quintaro_ini_section"?,"implementation"}; the two
// marked keys are left out when empty.
nlohmann::ordered_json ToJSON(const PlatformDescriptor& d);

}  // namespace quintaro::domain
