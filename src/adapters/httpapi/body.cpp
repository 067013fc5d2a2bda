/*
 * Turns request bodies into JSON trees, single values or an account, and reports bad input as an
 * error result. DecodeEnabled builds on DecodeFirstJSON and so tolerates trailing text; the two
 * account functions parse the whole body.
 */
#include "adapters/httpapi/body.hpp"

namespace quintaro::httpapi {

// The result is a view into `body`, which must outlive it. A limit beyond the end gives the whole
// body.
std::string_view CutBody(std::string_view body, std::size_t limit) { return body.substr(0, limit); }

core::Result<core::Json> DecodeFirstJSON(std::string_view body) {
  auto first = core::RawJSON::ParseFirst(body);
  if (!first) return std::unexpected(first.error());
  // Bodies here are small; re-reading the compact first value gives the plain tree.
  return core::ParseJSON(first->Compact());
}

core::Result<std::string> TextMember(const core::Json& body, std::string_view key) {
  // Handled before GetString so that a null body counts as one without members.
  if (body.is_null()) return std::string();
  auto v = core::GetString(body, key);
  if (!v) return std::unexpected(v.error());
  return v->value_or("");
}

core::Result<bool> DecodeEnabled(std::string_view body) {
  auto v = DecodeFirstJSON(body);
  if (!v) return std::unexpected(v.error());
  if (v->is_null()) return false;
  if (!v->is_object()) return core::Fail("json: cannot unmarshal {} into the switch", v->type_name());
  auto enabled = core::GetBool(*v, "enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return enabled->value_or(false);
}

core::Result<domain::PlatformAccount> ParseAccountBody(std::string_view body) {
  auto v = core::ParseJSON(body);
  if (!v) return std::unexpected(v.error());
  return domain::PlatformAccountFromJSON(*v);
}

bool AccountBodySetsAField(std::string_view body) {
  auto v = core::ParseJSON(body);
  if (!v || !v->is_object()) return false;
  // Keep in step with the account's fields: a body that sets just one field missing from this list
  // would count as setting none.
  static constexpr std::string_view kFields[] = {"nome_loja", "auth_mode", "id_loja", "client_id",
                                                 "client_secret", "merchants", "ativo", "autoatendimento",
                                                 "token", "authorization_code", "login", "senha"};
  for (auto key : kFields) {
    auto it = v->find(key);
    // false and "" count as set; null does not.
    if (it != v->end() && !it->is_null()) return true;
  }
  return false;
}

}  // namespace quintaro::httpapi
