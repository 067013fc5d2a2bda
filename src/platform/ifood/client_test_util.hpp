/*
 * Gives tests a client whose server, time and settings store they control. Rig starts from a ready
 * config pointing at its fake peer, lets the test's tweak edit it, then hands config, HTTP client,
 * writer and clock to a new client. Requests travel through the retrying transport to the peer,
 * while write-backs land in the writer for the test to inspect. Linking comes after construction,
 * because it reads the existing client's config before building the replacement.
 */
#pragma once
// A client wired to a FakeIFoodPeer, a fake clock and a recording settings writer.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "adapters/httpclient/curl_transport.hpp"
#include "adapters/httpclient/retry_transport.hpp"
#include "platform/ifood/client.hpp"
#include "support/fake_ifood_peer.hpp"

namespace quintaro::ifood::testutil {

// Records the write-backs; fails them on request.
class RecordingWriter : public ports::IFoodSettingsWriter {
 public:
  struct Tokens {
    std::string acct, access, refresh;
    TimePoint access_exp, refresh_exp;
  };
  struct AuthCode {
    std::string acct, code, verifier, user_code;
  };

  core::Result<std::optional<ports::IFoodSettingsRow>> GetIFoodFullSettings(const core::Context&,
                                                                            std::string_view) override {
    // A successful result holding an empty optional: the lookup worked and found no row, which
    // differs from an error.
    return std::nullopt;
  }
  core::Result<void> UpsertIFoodActive(const core::Context&, std::string_view, bool) override { return {}; }
  core::Result<void> UpsertIFoodAuthCode(const core::Context&, std::string_view acct, std::string_view code,
                                         std::string_view verifier, std::string_view user_code) override {
    std::lock_guard lk(mu);
    // Stored before `fail` is looked at, so a test can see what was attempted even when the call
    // reports "db down".
    auth_codes.push_back({std::string(acct), std::string(code), std::string(verifier), std::string(user_code)});
    if (fail) return core::Fail("db down");
    return {};
  }
  core::Result<void> UpsertIFoodCredentials(const core::Context&, std::string_view, std::string_view,
                                            std::string_view, std::string_view) override {
    return {};
  }
  core::Result<void> UpsertIFoodMerchant(const core::Context&, std::string_view, std::string_view) override {
    return {};
  }
  core::Result<void> UpsertIFoodTokens(const core::Context&, std::string_view acct, std::string_view access,
                                       std::string_view refresh, TimePoint access_exp, TimePoint refresh_exp) override {
    std::lock_guard lk(mu);
    tokens.push_back({std::string(acct), std::string(access), std::string(refresh), access_exp, refresh_exp});
    if (fail) return core::Fail("db down");
    return {};
  }

  // Guards the two vectors and the reads of `fail`. The fields are public, so a test touching them
  // while calls may still be running must take it too.
  std::mutex mu;
  std::vector<Tokens> tokens;
  std::vector<AuthCode> auth_codes;
  bool fail = false;
};

// The marketplace transport stack with the retry waits skipped (a test's own `sleep` may replace it).
inline std::shared_ptr<const httpx::Client> FastHttpClient(httpx::RetryTransport::SleepFunc sleep = nullptr) {
  auto retry = std::make_shared<httpx::RetryTransport>(httpx::SharedTransport(), 3, std::chrono::milliseconds(300),
                                                       std::chrono::seconds(3));
  // The default returns at once and yields false when the context is done, so cancellation is
  // still reported although no time passes.
  retry->WithSleep(sleep ? std::move(sleep) : [](const core::Context& ctx, auto) { return !ctx.Done(); });
  return std::make_shared<httpx::Client>(retry, httpx::kMarketplaceTimeout);
}

inline IFoodConfig ReadyConfig(const std::string& base) {
  IFoodConfig c;
  c.BaseURL = base;
  c.ClientID = "cid";
  c.ClientSecret = "secret";
  c.MerchantID = "m-1";
  return c;
}

struct Rig {
  // Declared before `client`, as is `clock`, whose address the client is given: members are
  // destroyed in reverse order, so the client goes first.
  testsupport::FakeIFoodPeer peer;
  core::FakeClock clock;
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  std::unique_ptr<Client> client;
  core::Context ctx = core::Context::Background();

  explicit Rig(const std::function<void(IFoodConfig&)>& tweak = nullptr, bool with_store = true) {
    IFoodConfig cfg = ReadyConfig(peer.URL());
    if (tweak) tweak(cfg);
    Build(cfg, with_store);
  }
  void Build(const IFoodConfig& cfg, bool with_store = true) {
    // Replaces the whole client but keeps peer, clock and writer, so earlier recorded calls
    // remain.
    client = std::make_unique<Client>(ClientParts{.cfg = cfg,
                                                  .hc = FastHttpClient(),
                                                  .store = with_store ? writer : nullptr,
                                                  .idconta = "default",
                                                  .clock = &clock});
  }
  // Live tokens issued by the peer, valid for an hour on the fake clock.
  void Link() {
    auto [access, refresh] = peer.IssueTokens();
    // Starting from the current config keeps the constructor's tweak across the rebuild. The new
    // client gets the writer whatever `with_store` was before.
    IFoodConfig cfg = client->ConfigSnapshot();
    cfg.AccessToken = access;
    cfg.RefreshToken = refresh;
    cfg.AccessTokenExpiry = clock.Now() + std::chrono::hours(1);
    cfg.RefreshTokenExpiry = clock.Now() + std::chrono::hours(24 * 7);
    Build(cfg, true);
  }
};

}  // namespace quintaro::ifood::testutil
