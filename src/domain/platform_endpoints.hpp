#pragma once
// Default marketplace endpoints: the one table every platform default is read from (the platform
// catalogue, the environment configuration, the Open Delivery platform table, the connectors).
//
// The hosts are settings of the build (QUINTARO_HOST_<code>, cmake/Secrets.cmake). Their defaults are
// placeholder hosts under the reserved ".invalid" domain, which never resolves: an installation that
// has not set its real hosts (in the build, or per platform through the "QUINTARO_<SECTION>_BASE_URL"
// keys) fails to connect instead of sending credentials to a host nobody chose. The paths belong to
// each platform's API and are fixed.
#include <array>
#include <string>
#include <string_view>

#include "quintaro/endpoint_hosts.hpp"

namespace quintaro::domain {

struct PlatformEndpoint {
  std::string_view Code;  // platform code, or a name for endpoints beside the base address
  std::string_view Host;  // host[:port]; empty means the platform has no default address
  std::string_view Path;  // "" or "/..." without a trailing "/"
};

// One row per platform of the catalogue, in catalogue order.
inline constexpr std::array<PlatformEndpoint, 19> kPlatformEndpoints{{
    {"IF", build::kHostIF, ""},
    {"DD", build::kHostDD, ""},
    {"DM", build::kHostDM, ""},
    {"AA", build::kHostAA, ""},
    {"TD", build::kHostTD, ""},
    {"QD", build::kHostQD, ""},
    {"MC", build::kHostMC, "/v2"},
    {"MCAI", build::kHostMCAI, ""},
    {"99", build::kHost99, "/v4/opendelivery"},
    {"BD", build::kHostBD, ""},
    {"CCM", build::kHostCCM, ""},
    {"AD", build::kHostAD, ""},
    {"P10", build::kHostP10, ""},
    {"AF", build::kHostAF, "/alfredo"},
    {"DI", build::kHostDI, "/open-delivery/v1"},
    {"MP", build::kHostMP, ""},
    {"KT", build::kHostKT, "/api/open/opendelivery"},
    {"CW", build::kHostCW, "/api/open_delivery"},
    {"ZS", build::kHostZS, ""},
}};

// Endpoints beside a platform's base address.
inline constexpr PlatformEndpoint kDeliveryMuchAuthEndpoint{"DM_AUTH", build::kHostDMAUTH, ""};
inline constexpr PlatformEndpoint kAnotaAiGatewayEndpoint{"AA_GATEWAY", build::kHostAAGATEWAY, ""};
// Not an address: the key under which a Delivery Much access token carries the store's user claims.
inline constexpr PlatformEndpoint kDeliveryMuchClaimsKey{"DM_CLAIMS", build::kHostDMWEB, "/user_claims"};

// "https://" + host + path; empty when the host is empty.
std::string EndpointURL(const PlatformEndpoint& endpoint);

// The default base address of the platform with that exact code; empty for an unknown code.
std::string DefaultBaseURL(std::string_view code);

}  // namespace quintaro::domain
