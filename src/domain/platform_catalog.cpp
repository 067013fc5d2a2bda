/*
 * Builds the list of known marketplaces from a compile-time table of codes, names and settings
 * sections. Base addresses are not in that table: they are joined in by row index from the
 * endpoint table. The join holds only while both tables keep the same order, which a static_assert
 * checks, so a row moved in one of them stops the build.
 */
#include "domain/platform_catalog.hpp"

#include <array>
#include <string_view>

#include "domain/platform_endpoints.hpp"

namespace quintaro::domain {
namespace {

struct CatalogRow {
  std::string_view code;
  std::string_view display_name;
  std::string_view section;
};

constexpr std::array<CatalogRow, 19> kCatalog{{
    {"IF", "iFood", "IFOOD"},
    {"DD", "Delivery Direto", "DELIVERYDIRETO"},
    {"DM", "Delivery Much", "DELIVERYMUCH"},
    {"AA", "Anota AI", "ANOTAAI"},
    {"TD", "Tavelo Delivery", "TAVELODELIVERY"},
    {"QD", "Quero Delivery", "QUERODELIVERY"},
    {"MC", "MisterCheff", "MISTERCHEFF"},
    {"MCAI", "VovAzuviviz", "MCAI"},
    {"99", "99Food", "99FOOD"},
    {"BD", "Brendi", "BRENDI"},
    {"CCM", "CCM Pedidos", "CCM"},
    {"AD", "Amo Delivery", "AMODELIVERY"},
    {"P10", "Pedidos 10", "PEDIDOS10"},
    {"AF", "AiqFome", "AIQFOME"},
    {"DI", "Delivery In Box", "DELIVERYINBOX"},
    {"MP", "MeuPedido", "MEUPEDIDO"},
    {"KT", "Keeta", "KEETA"},
    {"CW", "Cardápio Web", "CARDAPIOWEB"},
    {"ZS", "Zesto", "ZESTO"},
}};

// Evaluated by the compiler; the first pair of rows that differs, say MC against MCAI, gives
// false.
constexpr bool SameCodes() {
  for (std::size_t i = 0; i < kCatalog.size(); ++i) {
    if (kCatalog[i].code != kPlatformEndpoints[i].Code) return false;
  }
  return true;
}
static_assert(SameCodes(), "the endpoint table must list the catalogue's codes in catalogue order");

}  // namespace

std::vector<PlatformDescriptor> KnownTaveloPlatforms() {
  std::vector<PlatformDescriptor> out;
  out.reserve(kCatalog.size());
  // One index serves both tables: row 6 is MC here and MC among the endpoints, so it gets the
  // address ending in "/v2".
  for (std::size_t i = 0; i < kCatalog.size(); ++i) {
    const auto& row = kCatalog[i];
    out.push_back(PlatformDescriptor{
        .Code = std::string(row.code),
        .DisplayName = std::string(row.display_name),
        .DefaultBaseURL = EndpointURL(kPlatformEndpoints[i]),
        .QuintaroIniKey = std::string(row.section),
        .Implementation = "active",
    });
  }
  return out;
}

nlohmann::ordered_json ToJSON(const PlatformDescriptor& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = d.Code;
  j["display_name"] = d.DisplayName;
  // EndpointURL gives an empty string for a platform without a host, and the key then disappears
  // instead of being sent as "".
  if (!d.DefaultBaseURL.empty()) j["default_base_url"] = d.DefaultBaseURL;
  if (!d.QuintaroIniKey.empty()) j["quintaro_ini_section"] = d.QuintaroIniKey;
  j["implementation"] = d.Implementation;
  return j;
}

}  // namespace quintaro::domain
