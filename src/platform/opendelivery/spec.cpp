/*
 * Describes each Open Delivery platform as a row of data and answers questions about those rows.
 * GenericSpec sets the shared defaults, Row adapts them for the built-in platforms, and each
 * constructor then overrides what differs. platformSpecs serves lookup by code, while
 * PlatformTable pairs the same rows with their configuration. The functions near the end derive
 * from a row which credentials it needs, whether an account is ready and who concludes an order.
 */
#include "platform/opendelivery/spec.hpp"

#include "domain/platform_code.hpp"
#include "domain/platform_endpoints.hpp"
#include "platform/opendelivery/hooks.hpp"

namespace quintaro::opendelivery {
namespace {

// What most rows share; each constructor states only where its row differs.
Spec Row(std::string_view code, std::string display_name) {
  Spec s = GenericSpec(std::string(code), std::move(display_name), domain::DefaultBaseURL(code));
  s.MerchantHeader = MerchantHeaderNone;
  return s;
}

}  // namespace

// The defaults for a platform known only by code, name and address. Unlike the built-in rows, it
// sends a plain merchant header, so MerchantRequired is true for it.
Spec GenericSpec(std::string code, std::string display_name, std::string base_url) {
  Spec s;
  s.Code = std::move(code);
  s.DisplayName = std::move(display_name);
  s.DefaultBaseURL = std::move(base_url);
  s.OAuthPath = "/oauth/token";
  s.ResourcePath = "/v1";
  s.MerchantHeader = MerchantHeaderPlain;
  s.SendActionBody = true;
  s.DefaultPollSeconds = 12;
  return s;
}

// Copies field by field, so a setting added to both structs has no effect on the account until it
// is copied here too.
Credentials CredentialsFrom(const config::ODPlatformConfig& c) {
  Credentials out;
  out.BaseURL = c.BaseURL;
  out.BaseFromEnv = c.BaseFromEnv;
  out.MerchantID = c.MerchantID;
  out.ClientID = c.ClientID;
  out.ClientSecret = c.ClientSecret;
  out.PollInterval = c.PollInterval;
  out.LogOrderJSON = c.LogOrderJSON;
  out.SkipAck = c.SkipAck;
  out.Active = c.Active;
  out.AutoAtendimento = c.AutoAtendimento;
  out.AuthorizationCode = c.AuthorizationCode;
  out.AccessToken = c.AccessToken;
  out.RefreshToken = c.RefreshToken;
  out.TokenExpiry = c.TokenExpiry;
  return out;
}

Spec SpecVovAzuviviz() {
  Spec s = Row(domain::kPlatformVovAzuviviz, "VovAzuviviz.AI");
  s.ResourcePath = "/od/v1";
  s.MerchantHeader = MerchantHeaderPlain;
  s.SendActionBody = false;
  s.OAuthSendEmptyScope = true;
  s.IndoorMesaComanda = true;
  s.IndoorConcludeOnImport = true;
  return s;
}

Spec SpecP99Food() {
  Spec s = Row(domain::kPlatform99Food, "99Food");
  s.MerchantHeader = MerchantHeaderJSONArray;
  s.LegacyComposedPaymentCode = true;
  s.TakeoutConcludeAction = "pickedUp";
  s.ReadyBeforeDispatch = orderIsPartnerLogistics;
  return s;
}

// The merchant header makes a merchant id mandatory, while AppLevelCredentials keeps the client id
// and secret out of the operator's hands: the panel hides the id and saves both as blank.
Spec SpecTaveloDelivery() {
  Spec s = Row(domain::kPlatformTaveloDelivery, "Tavelo Delivery");
  s.OAuthPath = "/authentication/v1/oauth/token";
  s.ResourcePath = "/merchant/v3";
  s.MerchantHeader = MerchantHeaderPlain;
  s.AppLevelCredentials = true;
  return s;
}

Spec SpecBrendi() {
  Spec s = Row(domain::kPlatformBrendi, "Brendi");
  s.LegacyComposedPaymentCode = true;
  return s;
}

Spec SpecCCM() {
  Spec s = Row(domain::kPlatformCCM, "CCM Pedidos");
  s.LegacyComposedPaymentCode = true;
  return s;
}

Spec SpecQuero() {
  Spec s = Row(domain::kPlatformQueroDelivery, "Quero Delivery");
  s.MerchantHeader = MerchantHeaderJSONArray;
  s.DefaultPollSeconds = 30;
  return s;
}

Spec SpecPedidos10() {
  Spec s = Row(domain::kPlatformPedidos10, "Pedidos 10");
  s.LegacyComposedPaymentCode = true;
  return s;
}

Spec SpecMisterChef() {
  Spec s = Row(domain::kPlatformMisterCheff, "MisterCheff");
  // Set to empty on purpose: it replaces the "/v1" that GenericSpec put there.
  s.ResourcePath = "";
  s.MerchantHeader = MerchantHeaderJSONArray;
  s.AppLevelCredentials = true;
  s.PollEventTypeSingular = true;
  s.IndoorMesaComanda = true;
  s.ConcludeAction = "finished";
  s.ExtraPollEventType = "AUTOATENDIMENTO";
  return s;
}

Spec SpecAmoDelivery() {
  Spec s = Row(domain::kPlatformAmoDelivery, "Amo Delivery");
  s.ResourcePath = "/v1/open-delivery";
  s.DefaultPollSeconds = 30;
  s.ListDiscovery = true;
  s.EmptyActionBody = true;
  // The merchant header kind stays at none, but naming a header here is enough for
  // MerchantRequired to ask for a merchant id.
  s.MerchantIDHeaderName = "x-merchant-id";
  s.StaticHeaders = {{"client-type", "rest"}};
  return s;
}

Spec SpecDeliveryInBox() {
  Spec s = Row(domain::kPlatformDeliveryInBox, "Delivery In Box");
  s.ResourcePath = "";
  s.PlatformAutoConfirms = true;
  return s;
}

Spec SpecMeuPedido() {
  Spec s = Row(domain::kPlatformMeuPedido, "MeuPedido");
  s.OAuthPath = "/od/oauth/token";
  s.ResourcePath = "/od/v1";
  s.SendActionBody = false;
  s.StoreCardPayment = true;
  return s;
}

// The row with the most departures from the defaults. OAuthShopLevelCode changes readiness as well
// as the hint: ReadyFor also wants an authorization code or a token, so merchant id, client id and
// secret alone are not enough.
Spec SpecKeeta() {
  Spec s = Row(domain::kPlatformKeeta, "Keeta");
  s.MerchantHeader = MerchantHeaderPlain;
  s.DefaultPollSeconds = 30;
  s.MinPollSeconds = 30;
  s.AppLevelCredentials = true;
  s.PollEventTypeSingular = true;
  s.PlatformAutoConfirms = true;
  s.PickupCodeInObs = true;
  s.SignRequests = true;
  s.OAuthShopLevelCode = true;
  s.NoRetryOn429 = true;
  s.SponsoredDiscountAsPayment = true;
  s.DecryptPrivateData = true;
  s.PollingMerchantID = keetaMerchantUUID;
  s.Onboarding = keetaOnboardingBody;
  s.MarketplaceLogistics = orderIsPartnerLogistics;
  s.ReadyBeforeDispatch = keetaReadyBeforeDispatch;
  return s;
}

Spec SpecCardapioWeb() {
  Spec s = Row(domain::kPlatformCardapioWeb, "Cardápio Web");
  s.DefaultPollSeconds = 30;
  // platformConcludes consults this hook, so the orders it accepts count as concluded by the
  // platform.
  s.ConcludedByPlatform = orderIsTakeoutOrIndoor;
  return s;
}

Spec SpecZesto() {
  Spec s = Row(domain::kPlatformZesto, "Zesto");
  s.DefaultPollSeconds = 30;
  s.MinPollSeconds = 30;
  s.NoRetryOn429 = true;
  return s;
}

// Holds constructors rather than finished rows, and the list is built once, on first use. A
// platform missing here cannot be found by specByCode, even if PlatformTable has it, so a new one
// belongs in both.
const std::vector<Spec (*)()>& platformSpecs() {
  static const std::vector<Spec (*)()> kSpecs{
      SpecBrendi,      SpecCCM,           SpecQuero,         SpecPedidos10, SpecVovAzuviviz,
      SpecP99Food,     SpecTaveloDelivery, SpecAmoDelivery,  SpecMisterChef, SpecDeliveryInBox,
      SpecMeuPedido,   SpecKeeta,         SpecCardapioWeb,   SpecZesto,
  };
  return kSpecs;
}

// Builds rows one at a time until a code matches exactly; an unknown code gives nullopt. The
// caller gets its own copy and may change it.
std::optional<Spec> specByCode(std::string_view code) {
  for (auto make : platformSpecs()) {
    Spec s = make();
    if (s.Code == code) return s;
  }
  return std::nullopt;
}

// True when the id travels in either form of header: Quero has a header kind, Amo Delivery only a
// header name, and Brendi has neither.
bool MerchantRequired(const Spec& s) { return s.MerchantHeader != MerchantHeaderNone || !s.MerchantIDHeaderName.empty(); }

// The shop-code case comes first because such a row can need a merchant too: Keeta meets both
// tests and would otherwise get the hint without the authorization code.
std::string requiredCredsHint(const Spec& s) {
  if (s.OAuthShopLevelCode) return "merchant_id, client_id, client_secret e código de autorização da loja";
  if (MerchantRequired(s)) return "merchant_id, client_id e client_secret";
  return "client_id e client_secret";
}

// Either hook can say yes, and an unset hook counts as no, so a row with neither gives false for
// every order.
bool platformConcludes(const Spec& s, std::string_view doc) {
  if (s.MarketplaceLogistics && s.MarketplaceLogistics(doc)) return true;
  if (s.ConcludedByPlatform) return s.ConcludedByPlatform(doc);
  return false;
}

// One of the three is enough: a session may hold tokens with no code, or a code not yet exchanged
// for tokens.
bool hasShopSession(const Credentials& c) {
  return !c.AuthorizationCode.empty() || !c.AccessToken.empty() || !c.RefreshToken.empty();
}

// Client id and secret are required of every platform; the merchant id and the shop session only
// where the row asks for them. Brendi is ready with an id and a secret, whereas 99Food with the
// same two is not until it has a merchant id.
bool ReadyFor(const Credentials& c, const Spec& s) {
  if (MerchantRequired(s) && c.MerchantID.empty()) return false;
  if (s.OAuthShopLevelCode && !hasShopSession(c)) return false;
  return !c.ClientID.empty() && !c.ClientSecret.empty();
}

// Each row must stand beside its own configuration, since nothing here checks that the two match.
// The order differs from platformSpecs, which does no harm to specByCode because it searches by
// code.
std::vector<PlatformDefinition> PlatformTable(const config::Config& cfg) {
  return {
      {SpecVovAzuviviz(), cfg.VovAzuviviz},   {SpecP99Food(), cfg.P99Food},
      {SpecTaveloDelivery(), cfg.TaveloDelivery}, {SpecBrendi(), cfg.Brendi},
      {SpecCCM(), cfg.CCM},                   {SpecQuero(), cfg.QueroDelivery},
      {SpecPedidos10(), cfg.Pedidos10},       {SpecMisterChef(), cfg.MisterChef},
      {SpecAmoDelivery(), cfg.AmoDelivery},   {SpecDeliveryInBox(), cfg.DeliveryInBox},
      {SpecMeuPedido(), cfg.MeuPedido},       {SpecKeeta(), cfg.Keeta},
      {SpecCardapioWeb(), cfg.CardapioWeb},   {SpecZesto(), cfg.Zesto},
  };
}

// Only the OAuth path can be overridden by configuration, and a blank one keeps the row's value.
// The change is made on a copy, so the definition stays as it was.
Spec RuntimeSpec(const PlatformDefinition& def) {
  Spec s = def.Row;
  if (!def.Config.OAuthPath.empty()) s.OAuthPath = def.Config.OAuthPath;
  return s;
}

}  // namespace quintaro::opendelivery
