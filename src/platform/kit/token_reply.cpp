#include "platform/kit/token_reply.hpp"

#include "core/json.hpp"

namespace quintaro::kit {

core::Result<TokenReply> DecodeTokenReply(std::string_view body, const TokenReplyKeys& keys) {
  auto doc = core::ParseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) *doc = core::Json::object();
  auto access = core::GetString(*doc, keys.access);
  if (!access) return std::unexpected(access.error());
  auto refresh = core::GetString(*doc, keys.refresh);
  if (!refresh) return std::unexpected(refresh.error());
  auto exp = core::GetInt(*doc, keys.expires_in);
  if (!exp) return std::unexpected(exp.error());
  return TokenReply{access->value_or(""), refresh->value_or(""), exp->value_or(0)};
}

}  // namespace quintaro::kit
