#pragma once
// What each connector's client and settings panel need of the account settings store (rows of
// configplataformaloja). "Upsert" writes the account's row, creating it when missing. An empty
// account id stands for the account "default"; the writers without an account argument act on it.
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "ports/settings_rows.hpp"

namespace quintaro::ports {

// One save of the iFood settings panel: the store's merchant id and, when given, a new link code
// (with its verifier and user code) and the active flag.
struct IFoodPanelSave {
  std::string merchant_id;
  bool with_code = false;
  std::string authorization_code;
  std::string code_verifier;
  std::string user_code;
  std::optional<bool> active;
};

class IFoodSettingsWriter {
 public:
  virtual ~IFoodSettingsWriter() = default;
  // nullopt when the account has no row.
  virtual core::Result<std::optional<IFoodSettingsRow>> GetIFoodFullSettings(const core::Context& ctx,
                                                                             std::string_view acct) = 0;
  virtual core::Result<void> UpsertIFoodActive(const core::Context& ctx, std::string_view acct, bool active) = 0;
  virtual core::Result<void> UpsertIFoodAuthCode(const core::Context& ctx, std::string_view acct,
                                                 std::string_view authorization_code, std::string_view code_verifier,
                                                 std::string_view user_code) = 0;
  virtual core::Result<void> UpsertIFoodCredentials(const core::Context& ctx, std::string_view acct,
                                                    std::string_view merchant_id, std::string_view client_id,
                                                    std::string_view client_secret) = 0;
  virtual core::Result<void> UpsertIFoodMerchant(const core::Context& ctx, std::string_view acct,
                                                 std::string_view merchant_id) = 0;
  // The whole panel save in one statement: every value is checked first, and a refusal
  // (ErrSettingRefused) or a failure leaves the row as it was. Creates the row when missing.
  virtual core::Result<void> SaveIFoodPanel(const core::Context& ctx, std::string_view acct,
                                            const IFoodPanelSave& save) = 0;
  virtual core::Result<void> UpsertIFoodTokens(const core::Context& ctx, std::string_view acct,
                                               std::string_view access_token, std::string_view refresh_token,
                                               TimePoint access_expiry, TimePoint refresh_expiry) = 0;
};

class OpenDeliverySettingsWriter {
 public:
  virtual ~OpenDeliverySettingsWriter() = default;
  // The platform's "default" account; nullopt when it has no row.
  virtual core::Result<std::optional<ODFullSettings>> GetODFullSettings(const core::Context& ctx,
                                                                         std::string_view platform) = 0;
  virtual core::Result<void> UpsertODActive(const core::Context& ctx, std::string_view platform, bool active) = 0;
  // The display name is not stored; an empty client id or secret keeps the stored one.
  virtual core::Result<void> UpsertODFullSettings(const core::Context& ctx, std::string_view platform,
                                                  std::string_view display_name, std::string_view base_url,
                                                  std::string_view merchant_id, std::string_view client_id,
                                                  std::string_view client_secret) = 0;
};

class OpenDeliveryTokenWriter {
 public:
  virtual ~OpenDeliveryTokenWriter() = default;
  virtual core::Result<void> UpsertODAccountTokens(const core::Context& ctx, std::string_view platform,
                                                   std::string_view acct, std::string_view access_token,
                                                   std::string_view refresh_token, TimePoint expiry) = 0;
};

class AiqFomeSettingsWriter {
 public:
  virtual ~AiqFomeSettingsWriter() = default;
  virtual core::Result<void> UpsertAFActive(const core::Context& ctx, bool active) = 0;
  virtual core::Result<void> UpsertAFCredentials(const core::Context& ctx, std::string_view username,
                                                 std::string_view password) = 0;
};

class AnotaAiSettingsWriter {
 public:
  virtual ~AnotaAiSettingsWriter() = default;
  virtual core::Result<std::optional<AnotaAiSettingsRow>> GetAASettings(const core::Context& ctx) = 0;
  virtual core::Result<void> UpsertAAActive(const core::Context& ctx, bool active) = 0;
  virtual core::Result<void> UpsertAAToken(const core::Context& ctx, std::string_view token) = 0;
};

class DeliveryDiretoSettingsWriter {
 public:
  virtual ~DeliveryDiretoSettingsWriter() = default;
  virtual core::Result<std::optional<DeliveryDiretoSettingsRow>> GetDDFullSettings(const core::Context& ctx) = 0;
  virtual core::Result<void> UpsertDDActive(const core::Context& ctx, bool active) = 0;
  // Also clears the stored tokens.
  virtual core::Result<void> UpsertDDCredentials(const core::Context& ctx, std::string_view merchant_id,
                                                 std::string_view username, std::string_view password,
                                                 std::string_view client_id, std::string_view client_secret) = 0;
  virtual core::Result<void> UpsertDDTokens(const core::Context& ctx, std::string_view acct,
                                            std::string_view access_token, std::string_view refresh_token,
                                            TimePoint access_expiry, TimePoint refresh_expiry) = 0;
};

class DeliveryMuchSettingsWriter {
 public:
  virtual ~DeliveryMuchSettingsWriter() = default;
  virtual core::Result<void> UpsertDMActive(const core::Context& ctx, bool active) = 0;
  // Also clears the stored tokens.
  virtual core::Result<void> UpsertDMCredentials(const core::Context& ctx, std::string_view username,
                                                 std::string_view password) = 0;
  virtual core::Result<void> UpsertDMToken(const core::Context& ctx, std::string_view acct,
                                           std::string_view access_token, TimePoint expiry,
                                           std::string_view refresh_token) = 0;
};

}  // namespace quintaro::ports
