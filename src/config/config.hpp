#pragma once
// The configuration record built once at start-up from the process environment (after the .env
// files were loaded). Every key starts with "QUINTARO_"; nothing is mandatory and nothing fails:
// a missing or malformed value takes its default.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/platform_configs.hpp"

namespace quintaro::config {

// Host under which the window shell serves the embedded interface; its http and https origins are
// among the default CORS origins.
inline constexpr std::string_view kWebViewHost = "quintaro.localhost";
inline constexpr std::string_view kDefaultHTTPAddr = "127.0.0.1:8740";
inline constexpr std::string_view kDefaultEnabledPlatforms = "TD,MCAI,IF,99,AA,MC,CCM,QD,AD,P10,AF,DD,DI,DM,BD,KT,CW,MP";
// Non-secret parts of the built-in connection string; the password is a build setting.
inline constexpr std::string_view kDefaultDBUser = "kavrel";
inline constexpr std::string_view kDefaultDBName = "food";

struct Config {
  std::string HTTPAddr;
  // QUINTARO_HTTP_ALLOW_REMOTE: serve peers that are not this machine (only with a listen address
  // that is not loopback). Off by default: a peer on the network only has to send "Host: localhost".
  bool HTTPAllowRemote = false;
  // QUINTARO_WS_MAX_CLIENTS: interface clients connected at once (0: the server's default).
  int WSMaxClients = 0;
  std::string DatabaseDSN;
  std::string DBHost;
  std::vector<std::string> CORSOrigins;
  std::string APIStaticKey;
  std::string Servidor;
  ODPlatformConfig VovAzuviviz;
  IFoodConfig IFood;
  ODPlatformConfig P99Food;
  ODPlatformConfig TaveloDelivery;
  ODPlatformConfig Brendi;
  ODPlatformConfig CCM;
  DeliveryDiretoConfig DeliveryDireto;
  AnotaAiConfig AnotaAi;
  AiqFomeConfig AiqFome;
  DeliveryMuchConfig DeliveryMuch;
  ODPlatformConfig QueroDelivery;
  ODPlatformConfig Pedidos10;
  ODPlatformConfig MisterChef;
  ODPlatformConfig AmoDelivery;
  ODPlatformConfig DeliveryInBox;
  ODPlatformConfig MeuPedido;
  ODPlatformConfig Keeta;
  ODPlatformConfig CardapioWeb;
  ODPlatformConfig Zesto;
  // Upper-case platform codes shown in the settings screens; empty shows every platform.
  std::set<std::string> EnabledPlatforms;
};

// Builds the record from the environment. When neither "QUINTARO_API_KEY" nor the build's key is
// set, the local API key is a random 32-character key made for this run.
Config Load();

// The key's value read as whole seconds when it is a base-10 integer above 0, else `def`.
Duration ParseDurationSeconds(std::string_view key, Duration def);

// Parsing rules, exposed for the start-up and for tests.
std::string Getenv(std::string_view key);
bool envTruthy(std::string_view v);
std::vector<std::string> splitComma(std::string_view v);
std::string dsnHost(std::string_view dsn);
// "QUINTARO_SERVIDOR" trimmed of spaces and tabs, else the host name, else "localhost"; at most
// 100 characters.
std::string servidorFromEnv();
// The connection string from the build's user, password and database and "QUINTARO_DB_HOST";
// empty when any of the three build settings is empty (the backend then runs without a database).
std::string buildDSNFromParts();
std::string buildDSNFromParts(std::string_view user, std::string_view password, std::string_view db);
// 32 ASCII letters and digits from the system's random source.
std::string RandomAPIKey();

}  // namespace quintaro::config
