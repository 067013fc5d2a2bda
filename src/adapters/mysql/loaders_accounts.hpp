#pragma once
// The account loaders: each platform's list of account configurations, built by laying every
// stored row of configplataformaloja over a copy of the environment's base configuration; the two
// start-up merges of the stored default iFood and Anota AI accounts into the shared configuration;
// and the reading of expiry texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/pool.hpp"
#include "config/platform_configs.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {

struct IFoodAccountConfig {
  std::string IDConta;
  config::IFoodConfig Cfg;
};
struct DeliveryDiretoAccountConfig {
  std::string IDConta;
  config::DeliveryDiretoConfig Cfg;
};
struct DeliveryMuchAccountConfig {
  std::string IDConta;
  config::DeliveryMuchConfig Cfg;
};
struct AnotaAiAccountConfig {
  std::string IDConta;
  config::AnotaAiConfig Cfg;
};
struct AiqFomeAccountConfig {
  std::string IDConta;
  config::AiqFomeConfig Cfg;
};
struct ODAccountConfig {
  std::string IDConta;
  config::ODPlatformConfig Cfg;
};

// The five fixed platforms: every account of the platform (active or not, distinct ids in COD
// order, an empty or NULL id read as "default"), or one "default" account on the base when the
// platform has no rows. The first database error is returned, with no list.
core::Result<std::vector<IFoodAccountConfig>> LoadIFoodAccountConfigs(const core::Context& ctx, Executor& db,
                                                                      config::IFoodConfig base);
core::Result<std::vector<DeliveryDiretoAccountConfig>> LoadDeliveryDiretoAccountConfigs(
    const core::Context& ctx, Executor& db, config::DeliveryDiretoConfig base);
core::Result<std::vector<DeliveryMuchAccountConfig>> LoadDeliveryMuchAccountConfigs(const core::Context& ctx,
                                                                                    Executor& db,
                                                                                    config::DeliveryMuchConfig base);
core::Result<std::vector<AnotaAiAccountConfig>> LoadAnotaAiAccountConfigs(const core::Context& ctx, Executor& db,
                                                                          config::AnotaAiConfig base);
core::Result<std::vector<AiqFomeAccountConfig>> LoadAiqFomeAccountConfigs(const core::Context& ctx, Executor& db,
                                                                          config::AiqFomeConfig base);

// An Open Delivery platform: its active accounts; none when every account is switched off; with
// no rows at all, the legacy configplataforma row as "default", else "default" on the base.
core::Result<std::vector<ODAccountConfig>> LoadODAccountConfigs(const core::Context& ctx, Executor& db,
                                                                std::string_view code,
                                                                config::ODPlatformConfig base);

// The stored "default" accounts laid into the shared configuration record at start-up.
core::Result<void> MergeIFoodFromConfigPlataforma(const core::Context& ctx, Executor& db, config::IFoodConfig& cfg);
core::Result<void> MergeAnotaAiFromConfigPlataforma(const core::Context& ctx, Executor& db,
                                                    config::AnotaAiConfig& cfg);

// An expiry text as UTC: "YYYY-MM-DD HH:MM:SS" or RFC 3339; nullopt for NULL, blanks, the zero date
// or anything else.
std::optional<domain::TimePoint> parseMySQLDateTime(std::string_view text, bool not_null);

// One stored Open Delivery account as read (nullopt = NULL).
struct platformCredentials {
  std::string IDConta;
  std::optional<std::string> Ativo, AutoAtendimento, IDLoja, Login, ClientID, ClientSecret, AuthCode, Token,
      RefreshToken, TokenExpiry;
};

// Lays one stored account over an Open Delivery configuration; a NULL column sets nothing.
void mergeAccountIntoConfig(config::ODPlatformConfig& cfg, const platformCredentials& row);

}  // namespace quintaro::mysql
