/*
 * Reads a token endpoint's JSON reply under the caller's key names and bounds the lifetime it
 * states. DecodeTokenReply returns the numbers as sent, so a zero or negative lifetime passes
 * through it; TokenLifetime is the separate step that replaces or caps them.
 */
#include "platform/kit/token_reply.hpp"

#include <algorithm>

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
  TokenReply out{access->value_or(""), refresh->value_or(""), exp->value_or(0), 0};
  if (!keys.refresh_expires_in.empty()) {
    auto refresh_exp = core::GetInt(*doc, keys.refresh_expires_in);
    if (!refresh_exp) return std::unexpected(refresh_exp.error());
    out.refresh_expires_in = refresh_exp->value_or(0);
  }
  return out;
}

std::chrono::seconds TokenLifetime(std::int64_t given, std::int64_t shortest, std::int64_t fallback) {
  // With shortest 60 and fallback 300, a given 59 becomes 300 while 60 stays 60.
  if (given < shortest) return std::chrono::seconds(fallback);
  return std::min(std::chrono::seconds(given), kLongestTokenLifetime);
}

}  // namespace quintaro::kit
