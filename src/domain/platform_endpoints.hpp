#pragma once
// Default marketplace endpoints: the one table every platform default is read from (the platform
// catalogue, the environment configuration, the Open Delivery platform table, the connectors).
//
// The hosts are settings of the deployment. The repository carries placeholder hosts under the
// reserved ".invalid" domain, which never resolves: an installation that has not set its real
// hosts (here, or per platform through the "QUINTARO_<SECTION>_BASE_URL" keys) fails to connect
// instead of sending credentials to a host nobody chose. The paths belong to each platform's API
// and are fixed.
#include <array>
#include <string>
#include <string_view>

namespace quintaro::domain {

struct PlatformEndpoint {
  std::string_view Code;  // platform code, or a name for endpoints beside the base address
  std::string_view Host;  // host[:port]; empty means the platform has no default address
  std::string_view Path;  // "" or "/..." without a trailing "/"
};

// One row per platform of the catalogue, in catalogue order.
inline constexpr std::array<PlatformEndpoint, 19> kPlatformEndpoints{{
    {"IF", "ifood.endpoint.invalid", ""},
    {"DD", "deliverydireto.endpoint.invalid", ""},
    {"DM", "deliverymuch.endpoint.invalid", ""},
    {"AA", "anotaai.endpoint.invalid", ""},
    {"TD", "tavelodelivery.endpoint.invalid", ""},
    {"QD", "querodelivery.endpoint.invalid", ""},
    {"MC", "mistercheff.endpoint.invalid", "/v2"},
    {"MCAI", "vovazuviviz.endpoint.invalid", ""},
    {"99", "99food.endpoint.invalid", "/v4/opendelivery"},
    {"BD", "brendi.endpoint.invalid", ""},
    {"CCM", "ccmpedidos.endpoint.invalid", ""},
    {"AD", "amodelivery.endpoint.invalid", ""},
    {"P10", "pedidos10.endpoint.invalid", ""},
    {"AF", "aiqfome.endpoint.invalid", "/alfredo"},
    {"DI", "deliveryinbox.endpoint.invalid", "/open-delivery/v1"},
    {"MP", "meupedido.endpoint.invalid", ""},
    {"KT", "keeta.endpoint.invalid", "/api/open/opendelivery"},
    {"CW", "cardapioweb.endpoint.invalid", "/api/open_delivery"},
    {"ZS", "zesto.endpoint.invalid", ""},
}};

// Endpoints beside a platform's base address.
inline constexpr PlatformEndpoint kDeliveryMuchAuthEndpoint{"DM_AUTH", "auth.deliverymuch.endpoint.invalid", ""};
inline constexpr PlatformEndpoint kAnotaAiGatewayEndpoint{"AA_GATEWAY", "gateway.anotaai.endpoint.invalid", ""};

// "https://" + host + path; empty when the host is empty.
std::string EndpointURL(const PlatformEndpoint& endpoint);

// The default base address of the platform with that exact code; empty for an unknown code.
std::string DefaultBaseURL(std::string_view code);

}  // namespace quintaro::domain
