#pragma once
// Stored account settings as the settings writers read them back.
#include <string>

#include "domain/time_point.hpp"

namespace quintaro::ports {

using domain::TimePoint;

// One iFood account's stored settings. Expiry times are TimePoint{} when not stored.
struct IFoodSettingsRow {
  std::string MerchantID;
  std::string ClientID;
  std::string ClientSecret;
  std::string AccessToken;
  std::string RefreshToken;
  TimePoint AccessTokenExpiry{};
  TimePoint RefreshTokenExpiry{};
  std::string AuthorizationCode;
  std::string AuthorizationCodeVerifier;
  std::string UserCode;

  bool operator==(const IFoodSettingsRow&) const = default;
};

// The Delivery Direto account's stored settings.
struct DeliveryDiretoSettingsRow {
  std::string MerchantID;
  std::string Username;
  std::string Password;
  std::string ClientID;
  std::string ClientSecret;
  std::string AccessToken;
  std::string RefreshToken;
  TimePoint AccessTokenExpiry{};
  TimePoint RefreshTokenExpiry{};

  bool operator==(const DeliveryDiretoSettingsRow&) const = default;
};

// The Anota AI account's stored settings.
struct AnotaAiSettingsRow {
  std::string Token;

  bool operator==(const AnotaAiSettingsRow&) const = default;
};

// An Open Delivery platform's "default" account as GetODFullSettings reads it.
struct ODFullSettings {
  std::string BaseURL;
  std::string MerchantID;
  std::string ClientID;
  std::string ClientSecret;

  bool operator==(const ODFullSettings&) const = default;
};

}  // namespace quintaro::ports
