#include "adapters/httpapi/body.hpp"

namespace quintaro::httpapi {

std::string_view CutBody(std::string_view body, std::size_t limit) { return body.substr(0, limit); }

core::Result<core::Json> DecodeFirstJSON(std::string_view body) {
  auto first = core::RawJSON::ParseFirst(body);
  if (!first) return std::unexpected(first.error());
  // Bodies here are small; re-reading the compact first value gives the plain tree.
  return core::ParseJSON(first->Compact());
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

}  // namespace quintaro::httpapi
