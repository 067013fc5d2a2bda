/*
 * Turns the process environment into one Config record. Load calls one loader per platform; the
 * loaders read raw text with Getenv, fall back through Or to a build setting or a default
 * endpoint, and pass poll times through ParseDurationSeconds and then WithFloor. A malformed
 * number takes its default instead of raising an error. No state is kept between calls, so the
 * environment has to be complete before Load runs, and later changes do not reach a record already
 * built.
 */
#include "config/config.hpp"

#include <unistd.h>

#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "domain/platform_code.hpp"
#include "domain/platform_endpoints.hpp"
#include "quintaro/build_settings.hpp"

namespace quintaro::config {

namespace {

using std::chrono::seconds;

// The result is a view into the argument: a caller that passes a temporary string must copy the
// result within the same expression, as servidorFromEnv does. Newlines are not trimmed.
std::string_view TrimBlanks(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Only an empty string counts as missing; a value of blanks is kept as it is.
std::string Or(std::string v, std::string_view def) { return v.empty() ? std::string(def) : v; }

Duration WithFloor(Duration d, Duration floor) { return d < floor ? floor : d; }

// Base address from "<prefix>_BASE_URL", else the platform's default endpoint.
template <class T>
void ApplyBase(T& c, std::string_view prefix, std::string_view def_url) {
  std::string v = Getenv(fmt::format("{}_BASE_URL", prefix));
  // Has to come before `v` is moved from on the next line.
  c.BaseFromEnv = !v.empty();
  c.BaseURL = Or(std::move(v), def_url);
}

// With both views left empty, Or falls back to an empty string, so a platform without built-in
// credentials simply has none until the environment supplies them.
struct BuiltinCredentials {
  std::string_view client_id;
  std::string_view client_secret;
};

// `prefix` selects the variables, while `code` only selects the default address. Client id and
// secret fall back independently, so overriding one in the environment still pairs it with the
// built-in other.
ODPlatformConfig LoadOD(std::string_view prefix, std::string_view code, BuiltinCredentials builtin = {}) {
  ODPlatformConfig c;
  ApplyBase(c, prefix, domain::DefaultBaseURL(code));
  c.ClientID = Or(Getenv(fmt::format("{}_CLIENT_ID", prefix)), builtin.client_id);
  c.ClientSecret = Or(Getenv(fmt::format("{}_CLIENT_SECRET", prefix)), builtin.client_secret);
  c.OAuthPath = Getenv(fmt::format("{}_OAUTH_PATH", prefix));
  c.MerchantID = Getenv(fmt::format("{}_MERCHANT_ID", prefix));
  // The default goes in before the floor: unset or "0" gives 12 s, whereas "3" is a valid number
  // and is raised to 5 s.
  c.PollInterval = WithFloor(ParseDurationSeconds(fmt::format("{}_POLL_SECONDS", prefix), seconds(12)), seconds(5));
  c.LogOrderJSON = envTruthy(Getenv(fmt::format("{}_LOG_ORDER_JSON", prefix)));
  c.SkipAck = envTruthy(Getenv(fmt::format("{}_SKIP_ACK", prefix)));
  c.AuthorizationCode = Getenv(fmt::format("{}_AUTH_CODE", prefix));
  return c;
}

// Polls every 30 s by default, against 12 s in LoadOD, and reads neither an OAuth path nor an
// authorization code.
IFoodConfig LoadIFood() {
  constexpr std::string_view p = "QUINTARO_IFOOD";
  IFoodConfig c;
  ApplyBase(c, p, domain::DefaultBaseURL(domain::kPlatformIFood));
  c.ClientID = Or(Getenv("QUINTARO_IFOOD_CLIENT_ID"), build::kIFoodClientID);
  c.ClientSecret = Or(Getenv("QUINTARO_IFOOD_CLIENT_SECRET"), build::kIFoodClientSecret);
  c.MerchantID = Getenv("QUINTARO_IFOOD_MERCHANT_ID");
  c.PollInterval = WithFloor(ParseDurationSeconds("QUINTARO_IFOOD_POLL_SECONDS", seconds(30)), seconds(5));
  c.LogOrderJSON = envTruthy(Getenv("QUINTARO_IFOOD_LOG_ORDER_JSON"));
  c.SkipAck = envTruthy(Getenv("QUINTARO_IFOOD_SKIP_ACK"));
  return c;
}

DeliveryDiretoConfig LoadDeliveryDireto() {
  DeliveryDiretoConfig c;
  ApplyBase(c, "QUINTARO_DELIVERYDIRETO", domain::DefaultBaseURL(domain::kPlatformDeliveryDireto));
  c.ClientID = Or(Getenv("QUINTARO_DELIVERYDIRETO_CLIENT_ID"), build::kDeliveryDiretoClientID);
  c.ClientSecret = Or(Getenv("QUINTARO_DELIVERYDIRETO_CLIENT_SECRET"), build::kDeliveryDiretoClientSecret);
  c.MerchantID = Getenv("QUINTARO_DELIVERYDIRETO_MERCHANT_ID");
  c.Username = Getenv("QUINTARO_DELIVERYDIRETO_USERNAME");
  c.Password = Getenv("QUINTARO_DELIVERYDIRETO_PASSWORD");
  // Default and floor are both 30 s, so the variable can only lengthen the interval: "10" still
  // gives 30 s and "45" gives 45 s.
  c.PollInterval = WithFloor(ParseDurationSeconds("QUINTARO_DELIVERYDIRETO_POLL_SECONDS", seconds(30)), seconds(30));
  c.LogOrderJSON = envTruthy(Getenv("QUINTARO_DELIVERYDIRETO_LOG_ORDER_JSON"));
  return c;
}

DeliveryMuchConfig LoadDeliveryMuch() {
  DeliveryMuchConfig c;
  ApplyBase(c, "QUINTARO_DELIVERYMUCH", domain::DefaultBaseURL(domain::kPlatformDeliveryMuch));
  c.AuthURL = Or(Getenv("QUINTARO_DELIVERYMUCH_AUTH_URL"), domain::EndpointURL(domain::kDeliveryMuchAuthEndpoint));
  // The key itself has the form of a web address, which is why its default is also built by
  // EndpointURL.
  c.ClaimsKey = Or(Getenv("QUINTARO_DELIVERYMUCH_CLAIMS_KEY"), domain::EndpointURL(domain::kDeliveryMuchClaimsKey));
  c.ClientID = Or(Getenv("QUINTARO_DELIVERYMUCH_CLIENT_ID"), build::kDeliveryMuchClientID);
  c.ClientSecret = Or(Getenv("QUINTARO_DELIVERYMUCH_CLIENT_SECRET"), build::kDeliveryMuchClientSecret);
  c.Username = Getenv("QUINTARO_DELIVERYMUCH_USERNAME");
  c.Password = Getenv("QUINTARO_DELIVERYMUCH_PASSWORD");
  c.PollInterval = WithFloor(ParseDurationSeconds("QUINTARO_DELIVERYMUCH_POLL_SECONDS", seconds(30)), seconds(30));
  c.LogOrderJSON = envTruthy(Getenv("QUINTARO_DELIVERYMUCH_LOG_ORDER_JSON"));
  return c;
}

AnotaAiConfig LoadAnotaAi() {
  AnotaAiConfig c;
  ApplyBase(c, "QUINTARO_ANOTAAI", domain::DefaultBaseURL(domain::kPlatformAnotaAi));
  c.GatewayURL = Or(Getenv("QUINTARO_ANOTAAI_GATEWAY_URL"), domain::EndpointURL(domain::kAnotaAiGatewayEndpoint));
  c.ClientID = Or(Getenv("QUINTARO_ANOTAAI_CLIENT_ID"), build::kAnotaAiClientID);
  c.ClientSecret = Or(Getenv("QUINTARO_ANOTAAI_CLIENT_SECRET"), build::kAnotaAiClientSecret);
  c.Token = Getenv("QUINTARO_ANOTAAI_TOKEN");
  // Fixed here, with no variable to switch it off. AnotaAiConfig::Ready depends on it: a token and
  // client id that suffice without it are not enough with it.
  c.APIv2 = true;
  c.PollInterval = WithFloor(ParseDurationSeconds("QUINTARO_ANOTAAI_POLL_SECONDS", seconds(30)), seconds(5));
  c.LogOrderJSON = envTruthy(Getenv("QUINTARO_ANOTAAI_LOG_ORDER_JSON"));
  return c;
}

AiqFomeConfig LoadAiqFome() {
  AiqFomeConfig c;
  ApplyBase(c, "QUINTARO_AIQFOME", domain::DefaultBaseURL(domain::kPlatformAiqFome));
  // This fallback is a literal, unlike the secret and the user agent, which come from the build
  // settings.
  c.ClientID = Or(Getenv("QUINTARO_AIQFOME_CLIENT_ID"), "kavrel");
  c.ClientSecret = Or(Getenv("QUINTARO_AIQFOME_CLIENT_SECRET"), build::kAiqFomeClientSecret);
  c.Username = Getenv("QUINTARO_AIQFOME_USERNAME");
  c.Password = Getenv("QUINTARO_AIQFOME_PASSWORD");
  c.UserAgent = Or(Getenv("QUINTARO_AIQFOME_USER_AGENT"), build::kAiqFomeUserAgent);
  c.PollInterval = WithFloor(ParseDurationSeconds("QUINTARO_AIQFOME_POLL_SECONDS", seconds(30)), seconds(5));
  c.LogOrderJSON = envTruthy(Getenv("QUINTARO_AIQFOME_LOG_ORDER_JSON"));
  return c;
}

std::string HostName() {
  std::array<char, 256> buf{};
  // The zeroed buffer and the size less one keep the last byte a terminator, even when the system
  // cuts a long name without writing one.
  if (gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return std::string(buf.data());
}

}  // namespace

// A variable that is unset and one set to nothing both give an empty string, so callers cannot
// tell them apart. The key is copied because a string_view need not end in a null byte, which
// std::getenv requires.
std::string Getenv(std::string_view key) {
  const char* v = std::getenv(std::string(key).c_str());
  return v ? std::string(v) : std::string();
}

Duration ParseDurationSeconds(std::string_view key, Duration def) {
  std::string v = Getenv(key);
  if (v.empty()) return def;
  std::string_view s = v;
  // from_chars does not accept a plus sign, so one is removed by hand: "+40" is read as 40.
  if (s[0] == '+') s.remove_prefix(1);  // a leading '-' is left to from_chars, which takes it
  if (s.empty() || (s[0] == '-' && s.size() == 1)) return def;
  // Without this test "+-5" would reach from_chars as "-5" and be accepted as a number, though the
  // sign check on `n` would still refuse it.
  if (v[0] == '+' && s[0] == '-') return def;
  long long n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 10);
  // The pointer test demands that the whole text was read: "1.5" stops at the dot and " 40" at the
  // space, so both give `def`. A number too large for long long is reported in `ec` and also gives
  // `def`.
  if (ec != std::errc() || ptr != s.data() + s.size() || n <= 0) return def;
  // The divisor treats Duration as a nanosecond count. With a 64-bit count the limit is 9223372036
  // s, so "10000000000" becomes Duration::max() instead of overflowing in the conversion below.
  constexpr long long kMaxSeconds = std::numeric_limits<Duration::rep>::max() / 1'000'000'000;
  if (n > kMaxSeconds) return Duration::max();
  return seconds(n);
}

// Case and surrounding white space are ignored, so " Yes " is true. Anything outside the four
// words, the empty string included, is false.
bool envTruthy(std::string_view v) {
  std::string s = core::ToLower(core::TrimSpace(v));
  return s == "1" || s == "true" || s == "yes" || s == "on";
}

std::vector<std::string> splitComma(std::string_view v) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // `start` may equal the size after a trailing comma: "a," leaves one last empty piece, which is
  // dropped before the loop breaks.
  while (start <= v.size()) {
    auto comma = v.find(',', start);
    std::string_view piece = v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    piece = TrimBlanks(piece);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Takes the text between "tcp(" and the next ':' or ')', so the port is optional. A connection
// string of another kind, or one without a closing mark, gives an empty host.
std::string dsnHost(std::string_view dsn) {
  auto tcp = dsn.find("tcp(");
  if (tcp == std::string_view::npos) return {};
  std::string_view rest = dsn.substr(tcp + 4);
  auto end = rest.find_first_of(":)");
  if (end == std::string_view::npos) return {};
  return std::string(rest.substr(0, end));
}

std::string servidorFromEnv() {
  std::string v(TrimBlanks(Getenv("QUINTARO_SERVIDOR")));
  if (v.empty()) v = std::string(TrimBlanks(HostName()));
  if (v.empty()) v = "localhost";
  // Counts characters, not bytes, so a multi-byte letter at the limit is kept whole: 99 letters
  // "a" and "çé" become 99 "a" and "ç", 101 bytes.
  return core::TruncateRunes(v, 100);
}

std::string buildDSNFromParts(std::string_view user, std::string_view password, std::string_view db) {
  if (user.empty() || password.empty() || db.empty()) return {};
  // Only the host can be changed here, as the port is written into the format; another port needs
  // a full QUINTARO_DATABASE_DSN.
  std::string host = Or(Getenv("QUINTARO_DB_HOST"), "127.0.0.1");
  return fmt::format("{}:{}@tcp({}:{})/{}?parseTime=true&charset=utf8mb4&loc=Local&timeout=5s", user, password, host,
                     "3306", db);
}

std::string buildDSNFromParts() { return buildDSNFromParts(kDefaultDBUser, build::kDefaultDBPassword, kDefaultDBName); }

// Draws one byte at a time until 32 are accepted. Since 8 of the 256 byte values are refused, that
// takes about 33 draws on average.
std::string RandomAPIKey() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(32);
  std::random_device fallback;
  while (out.size() < 32) {
    unsigned char b = 0;
    // RAND_bytes returns 1 on success; on any other result the byte comes from the low bits of
    // std::random_device.
    if (RAND_bytes(&b, 1) != 1) b = static_cast<unsigned char>(fallback());
    // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
    if (b < 248) out += kAlphabet[b % kAlphabet.size()];
  }
  return out;
}

Config Load() {
  Config c;
  c.HTTPAddr = Or(Getenv("QUINTARO_HTTP_ADDR"), kDefaultHTTPAddr);
  c.HTTPAllowRemote = envTruthy(Getenv("QUINTARO_HTTP_ALLOW_REMOTE"));
  {
    std::string v = core::TrimSpace(Getenv("QUINTARO_WS_MAX_CLIENTS"));
    int n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 10);
    // Text that is not wholly a positive int leaves the field at 0, the server's default. Outer
    // white space is allowed, so " 8 " gives 8, but "+8" is refused.
    if (ec == std::errc() && ptr == v.data() + v.size() && n > 0) c.WSMaxClients = n;
  }
  c.DatabaseDSN = Getenv("QUINTARO_DATABASE_DSN");
  if (c.DatabaseDSN.empty()) c.DatabaseDSN = buildDSNFromParts();
  // Derived from the final connection string, so it has to follow both assignments above; it is
  // empty when there is no database.
  c.DBHost = dsnHost(c.DatabaseDSN);

  c.CORSOrigins = splitComma(Getenv("QUINTARO_CORS_ORIGINS"));
  // A configured list replaces these five origins instead of adding to them. A value holding only
  // commas and blanks counts as no list.
  if (c.CORSOrigins.empty()) {
    c.CORSOrigins = {"http://localhost:3000", "http://127.0.0.1:3000", "http://localhost:34115",
                     fmt::format("http://{}", kWebViewHost), fmt::format("https://{}", kWebViewHost)};
  }

  c.APIStaticKey = Or(Getenv("QUINTARO_API_KEY"), build::kDefaultAPIKey);
  // Without any configured key the local API must still not be open to every local process.
  if (c.APIStaticKey.empty()) c.APIStaticKey = RandomAPIKey();
  c.Servidor = servidorFromEnv();

  c.VovAzuviviz = LoadOD("QUINTARO_VOVAZUVIVIZ", domain::kPlatformVovAzuviviz);
  c.IFood = LoadIFood();
  c.P99Food = LoadOD("QUINTARO_99FOOD", domain::kPlatform99Food);
  c.TaveloDelivery = LoadOD("QUINTARO_TAVELODELIVERY", domain::kPlatformTaveloDelivery,
                            {build::kTaveloDeliveryClientID, build::kTaveloDeliveryClientSecret});
  c.Brendi = LoadOD("QUINTARO_BRENDI", domain::kPlatformBrendi);
  c.CCM = LoadOD("QUINTARO_CCM", domain::kPlatformCCM);
  c.DeliveryDireto = LoadDeliveryDireto();
  c.AnotaAi = LoadAnotaAi();
  c.AiqFome = LoadAiqFome();
  c.DeliveryMuch = LoadDeliveryMuch();
  c.QueroDelivery = LoadOD("QUINTARO_QUERODELIVERY", domain::kPlatformQueroDelivery);
  c.Pedidos10 = LoadOD("QUINTARO_PEDIDOS10", domain::kPlatformPedidos10);
  // The variables are spelled with a double F, unlike the field.
  c.MisterChef = LoadOD("QUINTARO_MISTERCHEFF", domain::kPlatformMisterCheff,
                        {build::kMisterCheffClientID, build::kMisterCheffClientSecret});
  c.AmoDelivery = LoadOD("QUINTARO_AMODELIVERY", domain::kPlatformAmoDelivery);
  c.DeliveryInBox = LoadOD("QUINTARO_DELIVERYINBOX", domain::kPlatformDeliveryInBox);
  c.MeuPedido = LoadOD("QUINTARO_MEUPEDIDO", domain::kPlatformMeuPedido);
  c.Keeta = LoadOD("QUINTARO_KEETA", domain::kPlatformKeeta, {build::kKeetaClientID, build::kKeetaClientSecret});
  c.CardapioWeb = LoadOD("QUINTARO_CARDAPIOWEB", domain::kPlatformCardapioWeb);
  c.Zesto = LoadOD("QUINTARO_ZESTO", domain::kPlatformZesto);

  std::string enabled = Or(Getenv("QUINTARO_ENABLED_PLATFORMS"), kDefaultEnabledPlatforms);
  // Codes are upper-cased before the split and not checked against the known platforms. A value of
  // "," is not empty, so it bypasses the default list and leaves the set empty, which shows every
  // platform.
  for (auto& code : splitComma(core::ToUpper(enabled))) c.EnabledPlatforms.insert(std::move(code));
  return c;
}

}  // namespace quintaro::config
