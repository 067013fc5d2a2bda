#pragma once
// iFood's answer to a store-link request, handed whole to the operator interface.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quintaro::domain {

struct UserCodeResponse {
  std::string UserCode;                   // "userCode": typed by the merchant on iFood's portal
  std::string AuthorizationCodeVerifier;  // "authorizationCodeVerifier"
  std::string VerificationURL;            // "verificationUrl"
  std::string VerificationURLComplete;    // "verificationUrlComplete": the page with the code filled in
  std::int64_t ExpiresIn = 0;             // "expiresIn": seconds the code lives

  bool operator==(const UserCodeResponse&) const = default;
};

nlohmann::ordered_json ToJSON(const UserCodeResponse& r);
// Strict: each member must have its type (a missing one stays empty or 0). Errors never quote a
// value of the reply.
core::Result<UserCodeResponse> DecodeUserCodeResponse(std::string_view body);

}  // namespace quintaro::domain
