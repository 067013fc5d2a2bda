/*
 * Checks the rules by which environment text becomes configuration: number parsing and floors,
 * list splitting, connection strings, the machine name, keys and readiness. Most tests set
 * variables through an EnvGuard and then call Load, which reads the environment anew each time, so
 * a variable must be set before the Load that should see it. The pure helpers are called directly.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "quintaro/endpoint_hosts.hpp"
#include "support/env_guard.hpp"

namespace quintaro::config {
namespace {

using std::chrono::seconds;

using testsupport::EnvGuard;

// Covers the three outcomes of a poll setting: accepted, raised to the platform's floor, or
// replaced by its default.
TEST(Config, PollIntervalsParseAndFloor) {
  struct Case {
    std::string key;
    std::optional<std::string> value;
    seconds want;
    // A plain function pointer is enough because the lambdas below capture nothing.
    seconds (*get)(const Config&);
  };
  auto ifood = [](const Config& c) { return std::chrono::duration_cast<seconds>(c.IFood.PollInterval); };
  auto dd = [](const Config& c) { return std::chrono::duration_cast<seconds>(c.DeliveryDireto.PollInterval); };
  auto td = [](const Config& c) { return std::chrono::duration_cast<seconds>(c.TaveloDelivery.PollInterval); };
  auto dm = [](const Config& c) { return std::chrono::duration_cast<seconds>(c.DeliveryMuch.PollInterval); };
  // "2" is valid and rises to the floor of 5, while "0" and "-4" are refused and give the default
  // of 30. The 23-digit number does not fit long long, so it too gives the default, not the
  // longest duration.
  const Case cases[] = {
      {"QUINTARO_IFOOD_POLL_SECONDS", "2", seconds(5), ifood},
      {"QUINTARO_IFOOD_POLL_SECONDS", "0", seconds(30), ifood},
      {"QUINTARO_IFOOD_POLL_SECONDS", "-4", seconds(30), ifood},
      {"QUINTARO_IFOOD_POLL_SECONDS", "1.5", seconds(30), ifood},
      {"QUINTARO_IFOOD_POLL_SECONDS", " 40", seconds(30), ifood},
      {"QUINTARO_IFOOD_POLL_SECONDS", "+40", seconds(40), ifood},
      {"QUINTARO_IFOOD_POLL_SECONDS", "99999999999999999999999", seconds(30), ifood},
      {"QUINTARO_IFOOD_POLL_SECONDS", std::nullopt, seconds(30), ifood},
      {"QUINTARO_DELIVERYDIRETO_POLL_SECONDS", "10", seconds(30), dd},
      {"QUINTARO_DELIVERYDIRETO_POLL_SECONDS", "45", seconds(45), dd},
      {"QUINTARO_TAVELODELIVERY_POLL_SECONDS", std::nullopt, seconds(12), td},
      {"QUINTARO_TAVELODELIVERY_POLL_SECONDS", "3", seconds(5), td},
      {"QUINTARO_DELIVERYMUCH_POLL_SECONDS", "29", seconds(30), dm},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Set(c.key, c.value);
    EXPECT_EQ(c.get(Load()), c.want) << c.key << "=" << c.value.value_or("<unset>");
  }
}

TEST(Config, EnabledPlatforms) {
  {
    EnvGuard env;
    // Mixes lower case, blanks, a tab and an empty item. ZS is not in the default list, which
    // shows that a listed code is taken without a check.
    env.Set("QUINTARO_ENABLED_PLATFORMS", " if , td,,\tzs ");
    EXPECT_EQ(Load().EnabledPlatforms, (std::set<std::string>{"IF", "TD", "ZS"}));
  }
  {
    EnvGuard env;
    env.Set("QUINTARO_ENABLED_PLATFORMS", std::nullopt);
    auto set = Load().EnabledPlatforms;
    // Tied to kDefaultEnabledPlatforms: adding or removing a code there changes this count.
    EXPECT_EQ(set.size(), 18u);
    EXPECT_EQ(set.count("ZS"), 0u);
    EXPECT_EQ(set.count("MCAI"), 1u);
  }
}

TEST(Config, DeliveryMuchClaimsKeyFromTheBuildUnlessOverridden) {
  {
    EnvGuard env;
    env.Set("QUINTARO_DELIVERYMUCH_CLAIMS_KEY", std::nullopt);
    EXPECT_EQ(Load().DeliveryMuch.ClaimsKey, "https://" + std::string(build::kHostDMWEB) + "/user_claims");
  }
  EnvGuard env;
  env.Set("QUINTARO_DELIVERYMUCH_CLAIMS_KEY", "https://example.test/user_claims");
  EXPECT_EQ(Load().DeliveryMuch.ClaimsKey, "https://example.test/user_claims");
}

TEST(Config, SplitCommaTrimsOnlyBlanks) {
  // The newline stops the trimming, so the last piece loses only its first space and keeps the one
  // after the newline.
  EXPECT_EQ(splitComma(" a ,\tb\t,, \n c"), (std::vector<std::string>{"a", "b", "\n c"}));
  EXPECT_TRUE(splitComma("").empty());
  EXPECT_TRUE(splitComma(" , ,").empty());
}

TEST(Config, DSNHostAndDefaults) {
  EXPECT_EQ(dsnHost("u:p@tcp(dbhost:3307)/food"), "dbhost");
  EXPECT_EQ(dsnHost("u:p@tcp(dbhost)/food"), "dbhost");
  EXPECT_EQ(dsnHost("u:p@unix(/run/sock)/food"), "");
  // With neither ':' nor ')' after "tcp(", the host has no end and the result is empty.
  EXPECT_EQ(dsnHost("u:p@tcp(dbhost"), "");

  EnvGuard env;
  env.Set("QUINTARO_DB_HOST", std::nullopt);
  EXPECT_EQ(buildDSNFromParts("kavrel", "12345", "food"),
            "kavrel:12345@tcp(127.0.0.1:3306)/food?parseTime=true&charset=utf8mb4&loc=Local&timeout=5s");
  EXPECT_EQ(buildDSNFromParts("kavrel", "", "food"), "");
  env.Set("QUINTARO_DB_HOST", "srv");
  EXPECT_EQ(dsnHost(buildDSNFromParts("kavrel", "12345", "food")), "srv");

  // QUINTARO_DB_HOST is still "srv" here, so the result shows that a full connection string wins
  // and that DBHost follows it.
  env.Set("QUINTARO_DATABASE_DSN", "a:b@tcp(other:3307)/x");
  auto c = Load();
  EXPECT_EQ(c.DatabaseDSN, "a:b@tcp(other:3307)/x");
  EXPECT_EQ(c.DBHost, "other");
}

// Expects the same name that gethostname gives this process, so the blank case holds on any
// machine whose name has no outer blanks and at most 100 characters.
TEST(Config, ServidorRule) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  struct Case {
    std::string value;
    std::string want;
  };
  // The last case ends in two-byte letters: 99 + 1 characters fit, so "ç" stays whole and "é" is
  // dropped.
  const Case cases[] = {
      {std::string(120, 'x'), std::string(100, 'x')},
      {" \t ", host},
      {"\tcaixa 1 ", "caixa 1"},
      {std::string(99, 'a') + "çé", std::string(99, 'a') + "ç"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Set("QUINTARO_SERVIDOR", c.value);
    EXPECT_EQ(Load().Servidor, c.want) << c.value;
  }
}

TEST(Config, APIKeyAndBaseURLs) {
  EnvGuard env;
  env.Set("QUINTARO_API_KEY", "chave");
  env.Set("QUINTARO_IFOOD_BASE_URL", "http://127.0.0.1:9/");
  env.Set("QUINTARO_TAVELODELIVERY_BASE_URL", std::nullopt);
  env.Set("QUINTARO_CORS_ORIGINS", std::nullopt);
  auto c = Load();
  EXPECT_EQ(c.APIStaticKey, "chave");
  EXPECT_TRUE(c.IFood.BaseFromEnv);
  EXPECT_EQ(c.IFood.BaseURL, "http://127.0.0.1:9/");
  EXPECT_FALSE(c.TaveloDelivery.BaseFromEnv);
  // Load never assigns Active, so this checks the initial value in the platform's own struct.
  EXPECT_TRUE(c.TaveloDelivery.Active);
  EXPECT_TRUE(c.AnotaAi.APIv2);
  EXPECT_EQ(c.AiqFome.ClientID, "kavrel");
  EXPECT_EQ(c.HTTPAddr, "127.0.0.1:8740");
  // Three localhost origins plus the window shell's host under http and https.
  EXPECT_EQ(c.CORSOrigins.size(), 5u);

  auto k1 = RandomAPIKey(), k2 = RandomAPIKey();
  EXPECT_EQ(k1.size(), 32u);
  // Two equal keys by chance would need 32 matching picks out of 62 characters each, so a failure
  // points to the generator.
  EXPECT_NE(k1, k2);
  // The cast matters because std::isalnum is undefined for a negative char.
  for (char ch : k1) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << k1;
}

TEST(Config, Readiness) {
  AnotaAiConfig aa;
  aa.Token = "t";
  aa.APIv2 = true;
  aa.ClientID = "id";
  // The same token and client id are refused with APIv2 on and accepted with it off.
  EXPECT_FALSE(aa.Ready());
  aa.APIv2 = false;
  EXPECT_TRUE(aa.Ready());

  IFoodConfig f;
  f.ClientID = "a";
  f.ClientSecret = "b";
  EXPECT_FALSE(f.Ready());
  f.MerchantID = "m";
  EXPECT_TRUE(f.Ready());
  // Calling through a pointer to const makes sure Ready can be used on a read-only record.
  const IFoodConfig* p = &f;
  EXPECT_TRUE(p->Ready());

  auto now = std::chrono::system_clock::now();
  DeliveryDiretoConfig dd;
  dd.RefreshToken = "r";
  dd.RefreshTokenExpiry = now + seconds(1);
  EXPECT_TRUE(dd.HasValidRefreshToken(now));
  // The expiry moment itself is already too late: the token is valid at `now` and no longer at
  // `now` plus one second.
  EXPECT_FALSE(dd.HasValidRefreshToken(now + seconds(1)));
  // A refresh token alone does not make the section ready.
  EXPECT_FALSE(dd.Ready());
}

}  // namespace
}  // namespace quintaro::config
