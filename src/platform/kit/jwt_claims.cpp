/*
 * Cuts the payload out of a three-part token, then decodes it as base64 and parses it as JSON,
 * each stage failing under its own prefix.
 */
#include "platform/kit/jwt_claims.hpp"

#include <algorithm>

#include "core/encoding.hpp"

namespace quintaro::kit {

core::Result<core::Json> JWTClaims(std::string_view token) {
  if (std::count(token.begin(), token.end(), '.') != 2) return core::Fail("jwt: formato inesperado");
  const std::size_t first = token.find('.');
  // Two dots are certain here, so both finds succeed; "a..b" gives an empty payload, which fails
  // only at the JSON stage.
  std::string_view payload = token.substr(first + 1, token.find('.', first + 1) - first - 1);
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = core::Base64Decode(payload, core::Base64Kind::kRawURL);
  if (!bytes) return core::WrapFail("jwt payload", bytes.error());
  auto claims = core::ParseJSON(*bytes);
  if (!claims) return core::WrapFail("jwt claims", claims.error());
  if (!claims->is_object()) {
    return core::Fail("jwt claims: json: cannot unmarshal {} into claims of type object", claims->type_name());
  }
  return std::move(*claims);
}

}  // namespace quintaro::kit
