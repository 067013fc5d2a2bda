/*
 * Checks the catalogue's size, order and independence between calls, then its addresses against
 * the endpoint table, then the JSON form of a descriptor. Hosts are build settings, so the address
 * checks compare paths exactly but only require that some host is present. A platform added to the
 * catalogue needs the count and the order list here changed as well.
 */
#include "domain/platform_catalog.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "domain/platform_endpoints.hpp"

namespace quintaro::domain {
namespace {

TEST(KnownTaveloPlatforms, NineteenRowsInFixedOrderAsIndependentCopies) {
  auto first = KnownTaveloPlatforms();
  auto second = KnownTaveloPlatforms();
  // Asserted, not just expected, because front(), back() and the indexing below need a filled
  // list.
  ASSERT_EQ(first.size(), 19u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.front().Code, "IF");
  EXPECT_EQ(first.back().Code, "ZS");

  const char* order[] = {"IF", "DD", "DM", "AA", "TD", "QD", "MC", "MCAI", "99", "BD",
                         "CCM", "AD", "P10", "AF", "DI", "MP", "KT", "CW", "ZS"};
  // A set drops duplicates, so 19 entries at the end mean that no code occurs twice.
  std::set<std::string> codes;
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].Code, order[i]);
    EXPECT_EQ(first[i].Implementation, "active") << first[i].Code;
    EXPECT_FALSE(first[i].DisplayName.empty()) << first[i].Code;
    EXPECT_FALSE(first[i].QuintaroIniKey.empty()) << first[i].Code;
    codes.insert(first[i].Code);
  }
  EXPECT_EQ(codes.size(), 19u);

  // Changes one copy in content and in length; a later call must still equal the untouched second
  // copy.
  first[0].DisplayName = "changed";
  first.pop_back();
  auto third = KnownTaveloPlatforms();
  EXPECT_EQ(third, second);
}

TEST(KnownTaveloPlatforms, DefaultEndpointsComeFromTheEndpointTable) {
  struct Case {
    const char* code;
    const char* section;
    const char* path;  // what follows the host
  } cases[] = {
      {"IF", "IFOOD", ""},
      {"MC", "MISTERCHEFF", "/v2"},
      {"MCAI", "MCAI", ""},
      {"99", "99FOOD", "/v4/opendelivery"},
      {"AF", "AIQFOME", "/alfredo"},
      {"DI", "DELIVERYINBOX", "/open-delivery/v1"},
      {"KT", "KEETA", "/api/open/opendelivery"},
      {"CW", "CARDAPIOWEB", "/api/open_delivery"},
  };
  auto rows = KnownTaveloPlatforms();
  for (const auto& c : cases) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.Code == c.code; });
    ASSERT_NE(it, rows.end()) << c.code;
    EXPECT_EQ(it->QuintaroIniKey, c.section);
    EXPECT_EQ(it->DefaultBaseURL, DefaultBaseURL(c.code));
    ASSERT_TRUE(it->DefaultBaseURL.starts_with("https://")) << it->DefaultBaseURL;
    std::string rest = it->DefaultBaseURL.substr(8);
    auto slash = rest.find('/');
    // Without a slash, as for IF, slash is npos and substr(0, npos) takes the whole rest as the
    // host. For MC the rest splits into the host and "/v2".
    EXPECT_FALSE(rest.substr(0, slash).empty()) << it->DefaultBaseURL;
    EXPECT_EQ(slash == std::string::npos ? "" : rest.substr(slash), c.path) << it->DefaultBaseURL;
    EXPECT_FALSE(it->DefaultBaseURL.ends_with("/")) << it->DefaultBaseURL;
  }
  EXPECT_EQ(DefaultBaseURL("NOPE"), "");
  EXPECT_EQ(DefaultBaseURL("if"), "");  // codes are exact
  // A path alone makes no address: the empty host wins over "/v1".
  EXPECT_EQ(EndpointURL(PlatformEndpoint{"X", "", "/v1"}), "");
}

TEST(PlatformDescriptorJSON, LeavesOutEmptyEndpointAndSection) {
  PlatformDescriptor full{"CW", "Cardápio Web", "https://h/api", "CARDAPIOWEB", "active"};
  EXPECT_EQ(core::WriteJSON(ToJSON(full)),
            R"({"code":"CW","display_name":"Cardápio Web","default_base_url":"https://h/api",)"
            R"("quintaro_ini_section":"CARDAPIOWEB","implementation":"active"})");
  PlatformDescriptor bare{"ZS", "Zesto", "", "", "active"};
  EXPECT_EQ(core::WriteJSON(ToJSON(bare)), R"({"code":"ZS","display_name":"Zesto","implementation":"active"})");
}

}  // namespace
}  // namespace quintaro::domain
