#pragma once
// The token fields of a family's settings record (AccessToken, AccessTokenExpiry, RefreshToken,
// RefreshTokenExpiry) as the token slot holds them, and back: the record's tokens start the slot,
// and a settings snapshot shows the live ones.
#include "platform/kit/token_slot.hpp"

namespace quintaro::kit {

template <class Cfg>
TokenSet TokensOf(const Cfg& c) {
  return TokenSet{c.AccessToken, c.AccessTokenExpiry, c.RefreshToken, c.RefreshTokenExpiry};
}

template <class Cfg>
void PutTokens(Cfg& c, const TokenSet& t) {
  c.AccessToken = t.Access;
  c.AccessTokenExpiry = t.AccessExpiry;
  c.RefreshToken = t.Refresh;
  c.RefreshTokenExpiry = t.RefreshExpiry;
}

}  // namespace quintaro::kit
