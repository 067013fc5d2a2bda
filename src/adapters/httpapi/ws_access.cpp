/*
 * Checks the key on a WebSocket upgrade and picks the subprotocol to answer with. Both public
 * functions read the same parsed list of offers: one looks for an offer that carries the key, the
 * other for the plain protocol name.
 */
#include "adapters/httpapi/ws_access.hpp"

#include <openssl/crypto.h>

#include <vector>

#include "core/encoding.hpp"

namespace quintaro::httpapi {

namespace {

// Every subprotocol offered, across repeated headers and comma-separated lists.
std::vector<std::string> OfferedProtocols(const Request& r) {
  std::vector<std::string> out;
  for (const auto& value : r.headers.Values("Sec-WebSocket-Protocol")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      // Without a comma the count is npos, so substr takes all that remains and the loop ends
      // after this part.
      std::string_view part = rest.substr(0, comma);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      if (!part.empty()) out.emplace_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool SameKey(std::string_view got, std::string_view key) {
  // The sizes are compared first because CRYPTO_memcmp reads key.size() bytes from both sides.
  return got.size() == key.size() && CRYPTO_memcmp(got.data(), key.data(), key.size()) == 0;
}

}  // namespace

bool WSKeyMatches(std::string_view key, const Request& r) {
  if (key.empty()) return true;
  // A wrong header key does not end the check; the offers are still tried.
  if (auto header = r.headers.Get("X-API-Key"); header && SameKey(*header, key)) return true;
  for (const auto& offer : OfferedProtocols(r)) {
    if (!offer.starts_with(kWSKeyProtocolPrefix)) continue;
    auto decoded = core::Base64Decode(std::string_view(offer).substr(kWSKeyProtocolPrefix.size()),
                                      core::Base64Kind::kRawURL);
    // An offer that does not decode is passed over, and a later one may still match.
    if (decoded && SameKey(*decoded, key)) return true;
  }
  return false;
}

std::string WSSelectedProtocol(const Request& r) {
  for (const auto& offer : OfferedProtocols(r)) {
    if (offer == kWSProtocol) return std::string(kWSProtocol);
  }
  return {};
}

}  // namespace quintaro::httpapi
