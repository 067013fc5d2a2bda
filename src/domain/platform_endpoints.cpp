/*
 * Joins an endpoint row into an https address and finds rows by exact code; an empty host and an
 * unknown code both give an empty string.
 */
#include "domain/platform_endpoints.hpp"

namespace quintaro::domain {

std::string EndpointURL(const PlatformEndpoint& endpoint) {
  if (endpoint.Host.empty()) return {};
  std::string url = "https://";
  url += endpoint.Host;
  url += endpoint.Path;
  return url;
}

std::string DefaultBaseURL(std::string_view code) {
  for (const auto& e : kPlatformEndpoints) {
    if (e.Code == code) return EndpointURL(e);
  }
  return {};
}

}  // namespace quintaro::domain
