#pragma once
// The claims of a JSON Web Token, read to learn what the platform put in them (a store's page id,
// its company ids). The signature is never checked and no expiry is judged: the token came from
// the platform or from the store's own settings, and nothing here grants access by it.
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quintaro::kit {

// The middle part of `token` (three parts joined by "."), trailing "=" removed, decoded as unpadded
// base64url and read as a JSON object. Errors: "jwt: formato inesperado" for any other number of
// parts, "jwt payload: <cause>" for bad base64url, "jwt claims: <cause>" when the payload is not a
// JSON object. No error quotes the token.
core::Result<core::Json> JWTClaims(std::string_view token);

}  // namespace quintaro::kit
