#include "platform/opendelivery/spec.hpp"

namespace quintaro::opendelivery {

bool MerchantRequired(const Spec& s) { return s.MerchantHeader != MerchantHeaderNone || !s.MerchantIDHeaderName.empty(); }

std::string requiredCredsHint(const Spec& s) {
  if (s.OAuthShopLevelCode) return "merchant_id, client_id, client_secret e código de autorização da loja";
  if (MerchantRequired(s)) return "merchant_id, client_id e client_secret";
  return "client_id e client_secret";
}

bool hasShopSession(const Credentials& c) {
  return !c.AuthorizationCode.empty() || !c.AccessToken.empty() || !c.RefreshToken.empty();
}

bool ReadyFor(const Credentials& c, const Spec& s) {
  if (MerchantRequired(s) && c.MerchantID.empty()) return false;
  if (s.OAuthShopLevelCode && !hasShopSession(c)) return false;
  return !c.ClientID.empty() && !c.ClientSecret.empty();
}

}  // namespace quintaro::opendelivery
