/*
 * Checks the Open Delivery rows, the functions that read them and the order hooks against values
 * written out by hand. Rows are built by their constructors, or found through the code lookup and
 * the start-up table, and then compared field by field or passed to the readiness, hint and
 * conclusion functions. Two small order documents feed the hooks, so one pair of inputs shows
 * where platforms answer differently. The tests share nothing but those two constants, and can run
 * in any order.
 */
#include "platform/opendelivery/spec.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "domain/platform_endpoints.hpp"
#include "platform/opendelivery/hooks.hpp"

namespace quintaro::opendelivery {
namespace {

// The blanks and lower case around the courier value are deliberate: the hooks must trim and
// ignore case to recognise it.
constexpr std::string_view kPartnerDoc = R"({"type":"TAKEOUT","delivery":{"deliveredBy":" marketplace "}})";
// The opposite of the other document on both counts: a delivery, and carried by the store.
constexpr std::string_view kOwnDoc = R"({"type":"DELIVERY","delivery":{"deliveredBy":"MERCHANT"}})";

// Every text, number, switch and hook of the fourteen rows.
TEST(Spec, TheFourteenRows) {
  // One expected row. `path` is the tail the default base address must end with, and `header`
  // holds the MerchantHeaderMode number.
  struct Row {
    Spec (*make)();
    std::string code, name, path, oauth, resource;
    int header;
    int poll, min_poll;
    std::string conclude, takeout_conclude, extra_poll, merchant_header;
    // Names rather than booleans, so a failure prints which switch differs. Their order here is
    // free, since both sides are sorted before the comparison.
    std::vector<std::string> flags;  // the switches that are on
  };
  const std::vector<Row> rows{
      {SpecVovAzuviviz, "MCAI", "VovAzuviviz.AI", "", "/oauth/token", "/od/v1", 0, 12, 0, "", "", "", "",
       {"OAuthSendEmptyScope", "IndoorMesaComanda", "IndoorConcludeOnImport"}},
      {SpecP99Food, "99", "99Food", "/v4/opendelivery", "/oauth/token", "/v1", 1, 12, 0, "", "pickedUp", "", "",
       {"SendActionBody", "LegacyComposedPaymentCode"}},
      {SpecTaveloDelivery, "TD", "Tavelo Delivery", "", "/authentication/v1/oauth/token", "/merchant/v3", 0, 12, 0, "",
       "", "", "", {"SendActionBody", "AppLevelCredentials"}},
      {SpecBrendi, "BD", "Brendi", "", "/oauth/token", "/v1", 2, 12, 0, "", "", "", "",
       {"SendActionBody", "LegacyComposedPaymentCode"}},
      {SpecCCM, "CCM", "CCM Pedidos", "", "/oauth/token", "/v1", 2, 12, 0, "", "", "", "",
       {"SendActionBody", "LegacyComposedPaymentCode"}},
      {SpecQuero, "QD", "Quero Delivery", "", "/oauth/token", "/v1", 1, 30, 0, "", "", "", "", {"SendActionBody"}},
      {SpecPedidos10, "P10", "Pedidos 10", "", "/oauth/token", "/v1", 2, 12, 0, "", "", "", "",
       {"SendActionBody", "LegacyComposedPaymentCode"}},
      {SpecMisterChef, "MC", "MisterCheff", "/v2", "/oauth/token", "", 1, 12, 0, "finished", "", "AUTOATENDIMENTO", "",
       {"SendActionBody", "AppLevelCredentials", "PollEventTypeSingular", "IndoorMesaComanda"}},
      {SpecAmoDelivery, "AD", "Amo Delivery", "", "/oauth/token", "/v1/open-delivery", 2, 30, 0, "", "", "",
       "x-merchant-id", {"SendActionBody", "ListDiscovery", "EmptyActionBody"}},
      {SpecDeliveryInBox, "DI", "Delivery In Box", "/open-delivery/v1", "/oauth/token", "", 2, 12, 0, "", "", "", "",
       {"SendActionBody", "PlatformAutoConfirms"}},
      {SpecMeuPedido, "MP", "MeuPedido", "", "/od/oauth/token", "/od/v1", 2, 12, 0, "", "", "", "", {"StoreCardPayment"}},
      {SpecKeeta, "KT", "Keeta", "/api/open/opendelivery", "/oauth/token", "/v1", 0, 30, 30, "", "", "", "",
       {"SendActionBody", "AppLevelCredentials", "PollEventTypeSingular", "PlatformAutoConfirms", "PickupCodeInObs",
        "SignRequests", "OAuthShopLevelCode", "NoRetryOn429", "SponsoredDiscountAsPayment", "DecryptPrivateData"}},
      {SpecCardapioWeb, "CW", "Cardápio Web", "/api/open_delivery", "/oauth/token", "/v1", 2, 30, 0, "", "", "", "",
       {"SendActionBody"}},
      {SpecZesto, "ZS", "Zesto", "", "/oauth/token", "/v1", 2, 30, 30, "", "", "", "", {"SendActionBody", "NoRetryOn429"}},
  };
  // The loop below would pass over a dropped row in silence, so the count is fixed first.
  ASSERT_EQ(rows.size(), 14u);
  for (const auto& r : rows) {
    // Names the platform in each failure of this round, as all rows share the same expectations.
    SCOPED_TRACE(r.code);
    const Spec s = r.make();
    EXPECT_EQ(s.Code, r.code);
    EXPECT_EQ(s.DisplayName, r.name);
    // The address is also kept by platform code in the domain layer, and the two must agree.
    EXPECT_EQ(s.DefaultBaseURL, domain::DefaultBaseURL(r.code));
    EXPECT_TRUE(s.DefaultBaseURL.starts_with("https://"));
    EXPECT_TRUE(s.DefaultBaseURL.ends_with(r.path.empty() ? std::string(".invalid") : r.path)) << s.DefaultBaseURL;
    EXPECT_EQ(s.OAuthPath, r.oauth);
    EXPECT_EQ(s.ResourcePath, r.resource);
    EXPECT_EQ(s.MerchantHeader, r.header);
    EXPECT_EQ(s.DefaultPollSeconds, r.poll);
    EXPECT_EQ(s.MinPollSeconds, r.min_poll);
    EXPECT_EQ(s.ConcludeAction, r.conclude);
    EXPECT_EQ(s.TakeoutConcludeAction, r.takeout_conclude);
    EXPECT_EQ(s.ExtraPollEventType, r.extra_poll);
    EXPECT_EQ(s.MerchantIDHeaderName, r.merchant_header);
    // Spec cannot be walked by field, so a new switch must be added to this list by hand or it
    // goes unchecked.
    const std::vector<std::pair<std::string, bool>> flags{
        {"SendActionBody", s.SendActionBody},
        {"OAuthSendEmptyScope", s.OAuthSendEmptyScope},
        {"AppLevelCredentials", s.AppLevelCredentials},
        {"PollEventTypeSingular", s.PollEventTypeSingular},
        {"IndoorMesaComanda", s.IndoorMesaComanda},
        {"IndoorConcludeOnImport", s.IndoorConcludeOnImport},
        {"ListDiscovery", s.ListDiscovery},
        {"EmptyActionBody", s.EmptyActionBody},
        {"LegacyComposedPaymentCode", s.LegacyComposedPaymentCode},
        {"PlatformAutoConfirms", s.PlatformAutoConfirms},
        {"PickupCodeInObs", s.PickupCodeInObs},
        {"SignRequests", s.SignRequests},
        {"OAuthShopLevelCode", s.OAuthShopLevelCode},
        {"NoRetryOn429", s.NoRetryOn429},
        {"SponsoredDiscountAsPayment", s.SponsoredDiscountAsPayment},
        {"StoreCardPayment", s.StoreCardPayment},
        {"DecryptPrivateData", s.DecryptPrivateData},
    };
    std::vector<std::string> on;
    for (const auto& [name, value] : flags) {
      if (value) on.push_back(name);
    }
    std::vector<std::string> want = r.flags;
    // Sorting both lists makes this a comparison of sets: a missing switch fails just as an extra
    // one does.
    std::sort(want.begin(), want.end());
    std::sort(on.begin(), on.end());
    EXPECT_EQ(on, want);

    // Hooks: only the rows named have them, and each answers as its function does.
    const bool kt = r.code == "KT";
    // A std::function converts to true when it holds a target. Calling an empty one throws, which
    // is why each call below is guarded.
    EXPECT_EQ(static_cast<bool>(s.ReadyBeforeDispatch), kt || r.code == "99");
    EXPECT_EQ(static_cast<bool>(s.PollingMerchantID), kt);
    EXPECT_EQ(static_cast<bool>(s.Onboarding), kt);
    EXPECT_EQ(static_cast<bool>(s.MarketplaceLogistics), kt);
    EXPECT_EQ(static_cast<bool>(s.ConcludedByPlatform), r.code == "CW");
    if (s.ReadyBeforeDispatch) {
      // The same courier-carried document gets opposite answers: true for 99, false for KT.
      EXPECT_EQ(s.ReadyBeforeDispatch(kPartnerDoc), !kt);
    }
    if (s.MarketplaceLogistics) {
      EXPECT_TRUE(s.MarketplaceLogistics(kPartnerDoc));
    }
    if (s.PollingMerchantID) {
      EXPECT_EQ(s.PollingMerchantID("123"), keetaMerchantUUID("123"));
    }
    if (s.Onboarding) {
      // The id goes out as a JSON number, without quotes.
      EXPECT_EQ(*s.Onboarding("123"), R"({"keetaMerchantId":123})");
    }
    if (s.ConcludedByPlatform) {
      // This hook looks at the order type, not the courier: TAKEOUT is concluded by the platform,
      // DELIVERY is not.
      EXPECT_TRUE(s.ConcludedByPlatform(kPartnerDoc));
      EXPECT_FALSE(s.ConcludedByPlatform(kOwnDoc));
    }
    EXPECT_EQ(s.StaticHeaders, (r.code == "AD" ? std::map<std::string, std::string>{{"client-type", "rest"}}
                                               : std::map<std::string, std::string>{}));
  }
}

TEST(Spec, ListLookupAndFreshCopies) {
  std::vector<std::string> order;
  // Calling each pointer builds the row, so the list is checked by what it yields.
  for (auto make : platformSpecs()) order.push_back(make().Code);
  EXPECT_EQ(order, (std::vector<std::string>{"BD", "CCM", "QD", "P10", "MCAI", "99", "TD", "AD", "MC", "DI", "MP",
                                             "KT", "CW", "ZS"}));
  EXPECT_EQ(specByCode("KT")->DisplayName, "Keeta");
  // The lookup neither folds case nor trims, so "kt" and " KT" find nothing.
  for (const char* unknown : {"kt", " KT", "", "IF", "OD"}) EXPECT_FALSE(specByCode(unknown)) << unknown;

  Spec ad = SpecAmoDelivery();
  // One key is overwritten and another added, so a row shared between callers would show either
  // change in the next copy.
  ad.StaticHeaders["client-type"] = "changed";
  ad.StaticHeaders["x"] = "y";
  EXPECT_EQ(SpecAmoDelivery().StaticHeaders, (std::map<std::string, std::string>{{"client-type", "rest"}}));
}

TEST(Spec, ReadinessAndHints) {
  // KT is in neither list, because it also needs a shop session and is checked on its own below.
  const std::vector<std::string> merchant_optional{"BD", "CCM", "P10", "DI", "MP", "CW", "ZS"};
  const std::vector<std::string> merchant_required{"MCAI", "99", "TD", "QD", "MC", "AD"};
  // Client id and secret only: enough for the first list, one field short for the second.
  Credentials app{.ClientID = "id", .ClientSecret = "secret"};
  for (const auto& code : merchant_optional) {
    const Spec s = *specByCode(code);
    EXPECT_FALSE(MerchantRequired(s)) << code;
    EXPECT_TRUE(ReadyFor(app, s)) << code;
    EXPECT_EQ(requiredCredsHint(s), "client_id e client_secret") << code;
  }
  for (const auto& code : merchant_required) {
    const Spec s = *specByCode(code);
    EXPECT_TRUE(MerchantRequired(s)) << code;
    EXPECT_FALSE(ReadyFor(app, s)) << code;
    Credentials with_merchant = app;
    with_merchant.MerchantID = "  ";  // blanks count as present here
    EXPECT_TRUE(ReadyFor(with_merchant, s)) << code;
    EXPECT_EQ(requiredCredsHint(s), "merchant_id, client_id e client_secret") << code;
  }

  const Spec kt = SpecKeeta();
  // Everything the other platforms ask for is present, yet KT is not ready until a token or an
  // authorization code is there too.
  Credentials keeta{.MerchantID = "123", .ClientID = "id", .ClientSecret = "secret"};
  EXPECT_FALSE(hasShopSession(keeta));
  EXPECT_FALSE(ReadyFor(keeta, kt));
  EXPECT_EQ(requiredCredsHint(kt), "merchant_id, client_id, client_secret e código de autorização da loja");
  // The plus sign turns each lambda into a plain function pointer, giving the braced list one
  // element type. Each setter fills a single field, proving that any one of the three is enough.
  for (auto set : {+[](Credentials& c) { c.RefreshToken = "r"; }, +[](Credentials& c) { c.AccessToken = "a"; },
                   +[](Credentials& c) { c.AuthorizationCode = "c"; }}) {
    Credentials c = keeta;
    set(c);
    EXPECT_TRUE(hasShopSession(c));
    EXPECT_TRUE(ReadyFor(c, kt));
    // A shop session does not replace the client secret.
    c.ClientSecret.clear();
    EXPECT_FALSE(ReadyFor(c, kt));
  }
  Credentials no_id = app;
  no_id.ClientID.clear();
  EXPECT_FALSE(ReadyFor(no_id, SpecBrendi()));

  // A row that only names a merchant header still requires the merchant id.
  Spec header_only = SpecBrendi();
  header_only.MerchantIDHeaderName = "x-merchant-id";
  EXPECT_TRUE(MerchantRequired(header_only));
  Spec odd = SpecBrendi();
  // 7 is none of the three modes, so it counts as the plain header and makes the merchant id
  // required.
  odd.MerchantHeader = 7;
  EXPECT_TRUE(MerchantRequired(odd));
}

TEST(Spec, PlatformConcludes) {
  Spec s = SpecBrendi();
  // With neither hook present the answer is false, even for an order carried by the platform.
  EXPECT_FALSE(platformConcludes(s, kPartnerDoc));
  // The hooks are joined by "or": logistics says no here and the second hook yes, so the result is
  // true. With both saying no it turns false.
  s.MarketplaceLogistics = [](std::string_view) { return false; };
  s.ConcludedByPlatform = [](std::string_view) { return true; };
  EXPECT_TRUE(platformConcludes(s, kOwnDoc));
  s.ConcludedByPlatform = [](std::string_view) { return false; };
  EXPECT_FALSE(platformConcludes(s, kOwnDoc));
  EXPECT_TRUE(platformConcludes(SpecKeeta(), kPartnerDoc));
  EXPECT_FALSE(platformConcludes(SpecKeeta(), kOwnDoc));
  // The blanks and lower case show that the type is normalised before it is compared.
  EXPECT_TRUE(platformConcludes(SpecCardapioWeb(), R"({"type":" indoor "})"));
  EXPECT_FALSE(platformConcludes(SpecCardapioWeb(), R"({"type":"DELIVERY"})"));
}

TEST(Spec, StartupTableAndTheRuntimeCopy) {
  config::Config cfg;
  // Only KT gets a configured path, so table[0] below can show the fallback to the row's own.
  cfg.Keeta.OAuthPath = "/custom/token";
  cfg.Keeta.MerchantID = "55";
  cfg.Zesto.ClientID = "zs-id";
  const std::vector<PlatformDefinition> table = PlatformTable(cfg);
  std::vector<std::string> order;
  for (const auto& d : table) order.push_back(d.Row.Code);
  EXPECT_EQ(order, (std::vector<std::string>{"MCAI", "99", "TD", "BD", "CCM", "QD", "P10", "MC", "AD", "DI", "MP",
                                             "KT", "CW", "ZS"}));
  // Index 11 is KT and 13 is ZS by the order just checked; a change to the table order must change
  // these numbers too.
  const PlatformDefinition& kt = table[11];
  EXPECT_EQ(kt.Config.MerchantID, "55");
  EXPECT_EQ(table[13].Config.ClientID, "zs-id");
  EXPECT_EQ(kt.Row.OAuthPath, "/oauth/token");  // what the settings panel gets
  EXPECT_EQ(RuntimeSpec(kt).OAuthPath, "/custom/token");
  EXPECT_EQ(RuntimeSpec(table[0]).OAuthPath, "/oauth/token");

  cfg.MeuPedido.PollInterval = std::chrono::seconds(20);
  cfg.MeuPedido.RefreshToken = "r";
  // The table holds copies of the configuration groups, so it is built again to pick up the two
  // changes. Index 10 is MP.
  const Credentials c = CredentialsFrom(PlatformTable(cfg)[10].Config);
  EXPECT_EQ(c.PollInterval, std::chrono::seconds(20));
  EXPECT_EQ(c.RefreshToken, "r");
  EXPECT_TRUE(c.Active);
}

TEST(Hooks, KeetaAndLogistics) {
  const std::string id = keetaMerchantUUID("123");
  // Blanks are trimmed before the id is derived, so a stray space cannot give the store a second
  // identity.
  EXPECT_EQ(id, keetaMerchantUUID(" 123 "));
  EXPECT_NE(id, keetaMerchantUUID("124"));
  // Asserted, not expected, because the next line indexes the text. In the 8-4-4-4-12 layout
  // position 14 is the version digit.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '5');
  // The name is the merchant's address under the scheme and host of Keeta's default address.
  const std::string base = domain::DefaultBaseURL("KT");
  const std::string origin = base.substr(0, base.find('/', std::string("https://").size()));
  EXPECT_EQ(id, core::NewUUIDv5(core::kNamespaceURL, origin + "/merchant/123").String());

  // The last two are 2^64 and 2^63. The first would wrap to 0 and the second does not fit a signed
  // 64-bit number, so both must be refused, not cut down.
  for (const char* bad : {"abc", "0", "-5", "", "  ", "1.5", "12a", "18446744073709551616", "9223372036854775808"}) {
    auto r = keetaOnboardingBody(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "merchant_id deve ser o id numérico da loja na Keeta") << bad;
  }
  // Leading zeros vanish because the text is read as a number: 00123 becomes 123.
  EXPECT_EQ(*keetaOnboardingBody(" 00123 "), R"({"keetaMerchantId":123})");
  // 2^63 - 1, the largest id accepted.
  EXPECT_EQ(*keetaOnboardingBody("9223372036854775807"), R"({"keetaMerchantId":9223372036854775807})");

  EXPECT_TRUE(orderIsPartnerLogistics(kPartnerDoc));
  EXPECT_FALSE(orderIsPartnerLogistics(kOwnDoc));
  // Unreadable, missing or wrongly typed data counts as not partner-carried, so KT still sends
  // "readyForPickup" first. None of these may throw.
  for (const char* doc : {"x", "[]", "{}", R"({"delivery":null})", R"({"delivery":{"deliveredBy":1}})",
                          R"({"delivery":"MARKETPLACE"})"}) {
    EXPECT_FALSE(orderIsPartnerLogistics(doc)) << doc;
    EXPECT_TRUE(keetaReadyBeforeDispatch(doc)) << doc;
  }
  EXPECT_FALSE(keetaReadyBeforeDispatch(kPartnerDoc));
  EXPECT_EQ(orderType(R"({"type":" takeout "})"), "TAKEOUT");
  // A type that is not text reads as empty instead of failing.
  EXPECT_EQ(orderType(R"({"type":1})"), "");
  EXPECT_FALSE(orderIsTakeoutOrIndoor("x"));
}

}  // namespace
}  // namespace quintaro::opendelivery
