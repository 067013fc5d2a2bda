#pragma once
// The fourteen Open Delivery platforms: one row each, carrying everything the one client, parser,
// worker, provider and settings panel do differently per platform. A row is a value: copied into
// every client and panel, never changed after start-up.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "domain/time_point.hpp"

namespace quintaro::opendelivery {

// How the merchant id travels in the "x-polling-merchants" header of event polls. Any value other
// than the three behaves as MerchantHeaderPlain.
using MerchantHeaderMode = int;
inline constexpr MerchantHeaderMode MerchantHeaderPlain = 0;      // the identifier as it is, even empty
inline constexpr MerchantHeaderMode MerchantHeaderJSONArray = 1;  // ["id"], or [] when empty
inline constexpr MerchantHeaderMode MerchantHeaderNone = 2;       // no header

// Hooks over an order document (the bytes the order endpoint returned).
using OrderHook = std::function<bool(std::string_view doc)>;
// The trimmed merchant id to the identifier the platform polls by.
using MerchantIDHook = std::function<std::string(std::string_view merchant_id)>;
// The body of the store onboarding request.
using OnboardingHook = std::function<core::Result<std::string>(std::string_view merchant_id)>;

struct Spec {
  std::string Code;
  std::string DisplayName;
  std::string DefaultBaseURL;  // used when an account's base address is blank
  std::string OAuthPath;       // token requests; requests whose path ends with it are not signed
  std::string ResourcePath;    // between the base address and every resource path; may be empty
  MerchantHeaderMode MerchantHeader = MerchantHeaderPlain;
  bool SendActionBody = false;  // actions carry {"createdAt","orderExternalCode"}
  int DefaultPollSeconds = 0;
  int MinPollSeconds = 0;       // 0: no lower bound
  OrderHook ReadyBeforeDispatch;  // true: "readyForPickup" goes before "dispatch"
  bool OAuthSendEmptyScope = false;
  bool AppLevelCredentials = false;  // client id and secret are the integration's, not the store's
  std::string ConcludeAction;         // empty: "delivered"
  std::string TakeoutConcludeAction;  // TAKEOUT orders conclude with this when set
  bool PollEventTypeSingular = false;  // "eventType" instead of "eventType[]"
  std::string ExtraPollEventType;      // polled too when the account's AutoAtendimento is on
  bool IndoorMesaComanda = false;      // indoor orders carry table and tab into the header
  bool IndoorConcludeOnImport = false;
  std::map<std::string, std::string> StaticHeaders;  // on every API request (not token requests)
  std::string MerchantIDHeaderName;  // carries the trimmed merchant id; makes the merchant id required
  bool ListDiscovery = false;        // new orders found by listing, acknowledgements kept locally
  bool EmptyActionBody = false;      // every action but "confirm" carries "{}"
  bool LegacyComposedPaymentCode = false;
  bool PlatformAutoConfirms = false;  // carried only: no behaviour hangs on it
  bool PickupCodeInObs = false;
  bool SignRequests = false;  // "X-App-Signature" on every request but token requests
  bool OAuthShopLevelCode = false;
  bool NoRetryOn429 = false;
  MerchantIDHook PollingMerchantID;  // absent: the trimmed merchant id itself
  OnboardingHook Onboarding;         // present: store onboarding is on
  bool SponsoredDiscountAsPayment = false;
  bool StoreCardPayment = false;
  bool DecryptPrivateData = false;
  OrderHook MarketplaceLogistics;  // the platform's couriers carry the order
  OrderHook ConcludedByPlatform;   // the platform ends the order itself
};

// One account's settings and stored tokens.
struct Credentials {
  std::string BaseURL;  // blank: the row's DefaultBaseURL
  bool BaseFromEnv = false;
  std::string MerchantID;
  std::string ClientID;
  std::string ClientSecret;  // also the request-signing key
  std::chrono::nanoseconds PollInterval{};  // not positive: the row's default
  bool LogOrderJSON = false;
  bool SkipAck = false;
  bool Active = false;
  bool AutoAtendimento = false;
  std::string AuthorizationCode;
  std::string AccessToken;
  std::string RefreshToken;
  domain::TimePoint TokenExpiry{};
};

Credentials CredentialsFrom(const config::ODPlatformConfig& c);

// The protocol as most platforms speak it ("/oauth/token", "/v1", the merchant id as a plain
// header, action bodies, 12 s polls, every other flag off): the row of a platform outside the table.
Spec GenericSpec(std::string code, std::string display_name, std::string base_url);

// The constructors: each returns a fresh copy of its finished row.
Spec SpecVovAzuviviz();
Spec SpecP99Food();
Spec SpecTaveloDelivery();
Spec SpecBrendi();
Spec SpecCCM();
Spec SpecQuero();
Spec SpecPedidos10();
Spec SpecMisterChef();
Spec SpecAmoDelivery();
Spec SpecDeliveryInBox();
Spec SpecMeuPedido();
Spec SpecKeeta();
Spec SpecCardapioWeb();
Spec SpecZesto();

// The constructors in the order BD, CCM, QD, P10, MCAI, 99, TD, AD, MC, DI, MP, KT, CW, ZS.
const std::vector<Spec (*)()>& platformSpecs();

// The row whose code is exactly `code`.
std::optional<Spec> specByCode(std::string_view code);

// The merchant id is required: the polls carry it, or a header of the row names it.
bool MerchantRequired(const Spec& s);
// What an account of this platform must have, for "credenciais incompletas (%s)".
std::string requiredCredsHint(const Spec& s);
// The platform ends the order itself (its couriers carry it, or it concludes it).
bool platformConcludes(const Spec& s, std::string_view doc);

bool hasShopSession(const Credentials& c);
// The account can talk to the platform. The fields are judged as stored, untrimmed.
bool ReadyFor(const Credentials& c, const Spec& s);

// One row of the start-up table with the platform's configuration group.
struct PlatformDefinition {
  Spec Row;  // as its constructor returns it: what the settings panel gets
  config::ODPlatformConfig Config;
};

// The table as the start-up builds it: MCAI, 99, TD, BD, CCM, QD, P10, MC, AD, DI, MP, KT, CW, ZS.
std::vector<PlatformDefinition> PlatformTable(const config::Config& cfg);

// The row the account runtime's driver gets: a configured OAuth path replaces the row's (and with
// it the path request signing exempts).
Spec RuntimeSpec(const PlatformDefinition& def);

}  // namespace quintaro::opendelivery
