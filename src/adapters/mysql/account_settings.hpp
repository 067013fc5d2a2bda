/*
 * Declares one class that stores and reads platform account settings through a shared SQL
 * executor. Saves made from a settings screen create the account's row when there is none, while
 * write-backs of tokens and link codes need that row to exist already. An account therefore gets
 * its credentials or its active flag first, and only then can its tokens be kept. Readers return a
 * result around an optional, so a missing row is a success with nothing in it and not an error.
 * The class caches nothing: between calls the settings live in the database alone.
 */
#pragma once
// The per-platform settings writers and readers over configplataformaloja: what the connectors'
// clients, their settings panels and the Open Delivery token sink store and read back. The ERP
// order store is one of these, so it serves the settings-writer ports as well.
//
// Writers with an account argument act on the caller's account; the others on "default".
// Credential and merchant writes are upserts (replicated); token and link-code writes are
// write-backs into an existing row (never replicated, never creating a row).
#include <memory>
#include <optional>
#include <string_view>

#include "adapters/mysql/pool.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::mysql {

// Each connector or panel can depend on just the port it needs, while one object serves them all.
class AccountSettings : public ports::IFoodSettingsWriter,
                              public ports::OpenDeliverySettingsWriter,
                              public ports::OpenDeliveryTokenWriter,
                              public ports::AiqFomeSettingsWriter,
                              public ports::AnotaAiSettingsWriter,
                              public ports::DeliveryDiretoSettingsWriter,
                              public ports::DeliveryMuchSettingsWriter {
 public:
  // Shares ownership of the executor, so the object outlives this class's use of it. Whoever
  // opened the pool still decides when it is closed.
  explicit AccountSettings(std::shared_ptr<Executor> db) : db_(std::move(db)) {}

  // iFood
  core::Result<std::optional<ports::IFoodSettingsRow>> GetIFoodFullSettings(const core::Context& ctx,
                                                                            std::string_view acct) override;
  // Creates the row if there is none: switching off an account that was never saved leaves a row
  // with ATIVO 'N'.
  core::Result<void> UpsertIFoodActive(const core::Context& ctx, std::string_view acct, bool active) override;
  // A write-back despite its name. The three texts have the same type, so swapped arguments would
  // still compile.
  core::Result<void> UpsertIFoodAuthCode(const core::Context& ctx, std::string_view acct,
                                         std::string_view authorization_code, std::string_view code_verifier,
                                         std::string_view user_code) override;
  // A new row starts active, but an existing one keeps its flag: after UpsertIFoodActive with
  // false, a credentials save leaves ATIVO at 'N'.
  core::Result<void> UpsertIFoodCredentials(const core::Context& ctx, std::string_view acct,
                                            std::string_view merchant_id, std::string_view client_id,
                                            std::string_view client_secret) override;
  core::Result<void> UpsertIFoodMerchant(const core::Context& ctx, std::string_view acct,
                                         std::string_view merchant_id) override;
  // Checks the texts before writing, so a refusal leaves the row as it was. With with_code false
  // the stored code, verifier and user code stay; with active unset the flag stays.
  core::Result<void> SaveIFoodPanel(const core::Context& ctx, std::string_view acct,
                                    const ports::IFoodPanelSave& save) override;
  // A default-constructed expiry is stored as the zero date and reads back as the same default
  // value. Empty tokens do overwrite the stored ones, which is how they are cleared.
  core::Result<void> UpsertIFoodTokens(const core::Context& ctx, std::string_view acct, std::string_view access_token,
                                       std::string_view refresh_token, ports::TimePoint access_expiry,
                                       ports::TimePoint refresh_expiry) override;

  // Open Delivery
  core::Result<std::optional<ports::ODFullSettings>> GetODFullSettings(const core::Context& ctx,
                                                                        std::string_view platform) override;
  core::Result<void> UpsertODActive(const core::Context& ctx, std::string_view platform, bool active) override;
  // An empty client_id or client_secret keeps the stored one, while base_url and merchant_id are
  // replaced.
  core::Result<void> UpsertODFullSettings(const core::Context& ctx, std::string_view platform,
                                          std::string_view display_name, std::string_view base_url,
                                          std::string_view merchant_id, std::string_view client_id,
                                          std::string_view client_secret) override;
  core::Result<void> UpsertODAccountTokens(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                           std::string_view access_token, std::string_view refresh_token,
                                           ports::TimePoint expiry) override;

  // aiqfome
  core::Result<void> UpsertAFActive(const core::Context& ctx, bool active) override;
  // An empty password keeps the stored one; the username is replaced.
  core::Result<void> UpsertAFCredentials(const core::Context& ctx, std::string_view username,
                                         std::string_view password) override;

  // Anota AI
  core::Result<std::optional<ports::AnotaAiSettingsRow>> GetAASettings(const core::Context& ctx) override;
  core::Result<void> UpsertAAActive(const core::Context& ctx, bool active) override;
  core::Result<void> UpsertAAToken(const core::Context& ctx, std::string_view token) override;

  // Delivery Direto
  core::Result<std::optional<ports::DeliveryDiretoSettingsRow>> GetDDFullSettings(const core::Context& ctx) override;
  core::Result<void> UpsertDDActive(const core::Context& ctx, bool active) override;
  // An empty password, client_id or client_secret keeps its stored value. Saving new credentials
  // also sets both tokens and both expiries to NULL, so UpsertDDTokens has to run again
  // afterwards.
  core::Result<void> UpsertDDCredentials(const core::Context& ctx, std::string_view merchant_id,
                                         std::string_view username, std::string_view password,
                                         std::string_view client_id, std::string_view client_secret) override;
  core::Result<void> UpsertDDTokens(const core::Context& ctx, std::string_view acct, std::string_view access_token,
                                    std::string_view refresh_token, ports::TimePoint access_expiry,
                                    ports::TimePoint refresh_expiry) override;

  // Delivery Much
  core::Result<void> UpsertDMActive(const core::Context& ctx, bool active) override;
  core::Result<void> UpsertDMCredentials(const core::Context& ctx, std::string_view username,
                                         std::string_view password) override;
  // The expiry comes before refresh_token here, unlike in the other token writers. With no row to
  // update, the call logs a warning and still succeeds.
  core::Result<void> UpsertDMToken(const core::Context& ctx, std::string_view acct, std::string_view access_token,
                                   ports::TimePoint expiry, std::string_view refresh_token) override;

 private:
  std::shared_ptr<Executor> db_;
};

}  // namespace quintaro::mysql
