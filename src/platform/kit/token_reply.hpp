#pragma once
// A token endpoint's reply (status 200) as every marketplace client reads it: the access token,
// the refresh token and the lifetime in seconds, under the family's own key names.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::kit {

struct TokenReply {
  std::string access;   // empty when absent
  std::string refresh;  // empty when absent
  std::int64_t expires_in = 0;
  std::int64_t refresh_expires_in = 0;  // 0 also when the family's reply has no such member
};

struct TokenReplyKeys {
  std::string_view access = "access_token";
  std::string_view refresh = "refresh_token";
  std::string_view expires_in = "expires_in";
  std::string_view refresh_expires_in;  // empty: not read
};

// Only through the strict readers, whose messages name members, never values (a token): a reply
// that is not JSON, a member of another type or a lifetime that is not a whole number within 64
// bits fails. null reads as an empty record.
core::Result<TokenReply> DecodeTokenReply(std::string_view body, const TokenReplyKeys& keys = {});

// Beyond this a platform's lifetime is not believed: the expiry would lie past what the clock or
// the account row's DATETIME can hold.
inline constexpr std::chrono::seconds kLongestTokenLifetime{10LL * 365 * 24 * 3600};

// A reply's lifetime: `fallback` below `shortest` seconds (absent, zero and negative included),
// else as given, at most kLongestTokenLifetime.
std::chrono::seconds TokenLifetime(std::int64_t given, std::int64_t shortest, std::int64_t fallback);

}  // namespace quintaro::kit
