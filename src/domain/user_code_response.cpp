/*
 * Copies a store-link reply into JSON and reads one back, with the same five keys both ways.
 * Decoding parses the body, then takes the members in turn and returns at the first error, so a
 * caller gets a complete record or none.
 */
#include "domain/user_code_response.hpp"

#include "core/json.hpp"

namespace quintaro::domain {

nlohmann::ordered_json ToJSON(const UserCodeResponse& r) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["userCode"] = r.UserCode;
  j["authorizationCodeVerifier"] = r.AuthorizationCodeVerifier;
  j["verificationUrl"] = r.VerificationURL;
  j["verificationUrlComplete"] = r.VerificationURLComplete;
  j["expiresIn"] = r.ExpiresIn;
  return j;
}

core::Result<UserCodeResponse> DecodeUserCodeResponse(std::string_view body) {
  auto doc = core::ParseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) *doc = core::Json::object();  // null reads as an empty record
  UserCodeResponse out;
  // The table points into the local record, so one loop fills the four text fields.
  struct Text {
    const char* key;
    std::string* field;
  } texts[] = {{"userCode", &out.UserCode},
               {"authorizationCodeVerifier", &out.AuthorizationCodeVerifier},
               {"verificationUrl", &out.VerificationURL},
               {"verificationUrlComplete", &out.VerificationURLComplete}};
  for (const auto& t : texts) {
    auto v = core::GetString(*doc, t.key);
    if (!v) return std::unexpected(v.error());
    *t.field = v->value_or("");
  }
  auto exp = core::GetInt(*doc, "expiresIn");
  if (!exp) return std::unexpected(exp.error());
  out.ExpiresIn = exp->value_or(0);
  return out;
}

}  // namespace quintaro::domain
