#pragma once
// The environment's base settings of each marketplace platform's accounts. The account loaders lay
// the stored per-account settings over these; tokens, expiries and codes start empty here.
#include <chrono>
#include <string>

#include "domain/time_point.hpp"

namespace quintaro::config {

using Duration = std::chrono::nanoseconds;
using domain::TimePoint;

// One Open Delivery platform's account settings. Readiness is the Open Delivery client's call.
struct ODPlatformConfig {
  std::string BaseURL;
  bool BaseFromEnv = false;
  std::string OAuthPath;
  std::string MerchantID;
  std::string ClientID;
  std::string ClientSecret;
  Duration PollInterval{};
  bool LogOrderJSON = false;
  bool SkipAck = false;
  bool Active = true;
  bool AutoAtendimento = false;
  std::string AuthorizationCode;
  std::string AccessToken;
  std::string RefreshToken;
  TimePoint TokenExpiry{};
};

struct IFoodConfig {
  std::string BaseURL;
  bool BaseFromEnv = false;
  std::string ClientID;
  std::string ClientSecret;
  std::string MerchantID;
  Duration PollInterval{};
  bool LogOrderJSON = false;
  bool SkipAck = false;
  std::string AccessToken;
  std::string RefreshToken;
  TimePoint AccessTokenExpiry{};
  TimePoint RefreshTokenExpiry{};
  std::string AuthorizationCode;
  std::string AuthorizationCodeVerifier;
  std::string UserCode;
  bool Active = true;

  bool Ready() const { return !ClientID.empty() && !ClientSecret.empty() && !MerchantID.empty(); }
  bool HasValidRefreshToken(TimePoint now = std::chrono::system_clock::now()) const {
    return !RefreshToken.empty() && now < RefreshTokenExpiry;
  }
};

struct DeliveryDiretoConfig {
  std::string BaseURL;
  bool BaseFromEnv = false;
  std::string MerchantID;
  std::string Username;
  std::string Password;
  std::string ClientID;
  std::string ClientSecret;
  Duration PollInterval{};
  bool LogOrderJSON = false;
  std::string AccessToken;
  std::string RefreshToken;
  TimePoint AccessTokenExpiry{};
  TimePoint RefreshTokenExpiry{};
  bool Active = true;

  bool Ready() const { return !MerchantID.empty() && !Username.empty() && !Password.empty(); }
  bool HasValidRefreshToken(TimePoint now = std::chrono::system_clock::now()) const {
    return !RefreshToken.empty() && now < RefreshTokenExpiry;
  }
};

struct DeliveryMuchConfig {
  std::string BaseURL;
  std::string AuthURL;
  bool BaseFromEnv = false;
  std::string Username;
  std::string Password;
  std::string ClientID;
  std::string ClientSecret;
  Duration PollInterval{};
  bool LogOrderJSON = false;
  std::string AccessToken;
  TimePoint AccessTokenExpiry{};
  std::string RefreshToken;
  bool Active = true;
  // The member of the access token's claims that holds the store's company ids.
  std::string ClaimsKey;

  bool Ready() const { return !Username.empty() && !Password.empty(); }
};

struct AnotaAiConfig {
  std::string BaseURL;
  bool BaseFromEnv = false;
  std::string Token;
  bool APIv2 = false;
  std::string GatewayURL;
  std::string ClientID;
  std::string ClientSecret;
  // Folder of the token cache file; the start-up sets it to the folder of Setup.ini.
  std::string TokenCacheDir;
  Duration PollInterval{};
  bool LogOrderJSON = false;
  bool Active = true;

  bool HasAppCredentials() const { return !ClientID.empty() && !ClientSecret.empty(); }
  bool Ready() const { return !Token.empty() && (!APIv2 || HasAppCredentials()); }
};

struct AiqFomeConfig {
  std::string BaseURL;
  bool BaseFromEnv = false;
  std::string Username;
  std::string Password;
  std::string ClientID;
  std::string ClientSecret;
  std::string UserAgent;
  Duration PollInterval{};
  bool LogOrderJSON = false;
  bool Active = true;

  bool Ready() const { return !Username.empty() && !Password.empty(); }
};

}  // namespace quintaro::config
