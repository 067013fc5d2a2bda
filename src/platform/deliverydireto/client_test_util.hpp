/*
 * A Rig builds its config from its own peer's URL, lets the test adjust it, then constructs the
 * client over the rig's writer and clock. Hold swaps that client for one that already owns a token
 * pair, keeping the rest of the config. The writer is shared by each client the rig builds, so its
 * records carry on across a rebuild.
 */
#pragma once
// A client wired to a FakeDDPeer, a fake clock and a recording settings writer.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/deliverydireto/client.hpp"
#include "support/fake_dd_peer.hpp"
#include "support/fast_http_client.hpp"

namespace quintaro::deliverydireto::testutil {

// Records the token write-backs; fails them on request.
class RecordingWriter : public ports::DeliveryDiretoSettingsWriter {
 public:
  struct Tokens {
    std::string acct, access, refresh;
    TimePoint access_exp, refresh_exp;
  };

  core::Result<std::optional<ports::DeliveryDiretoSettingsRow>> GetDDFullSettings(const core::Context&) override {
    return std::nullopt;
  }
  core::Result<void> UpsertDDActive(const core::Context&, bool) override { return {}; }
  core::Result<void> UpsertDDCredentials(const core::Context&, std::string_view, std::string_view, std::string_view,
                                         std::string_view, std::string_view) override {
    return {};
  }
  core::Result<void> UpsertDDTokens(const core::Context&, std::string_view acct, std::string_view access,
                                    std::string_view refresh, TimePoint access_exp, TimePoint refresh_exp) override {
    std::lock_guard lk(mu);
    // Recorded before `fail` is looked at, so a test still sees the attempt that was refused.
    tokens.push_back({std::string(acct), std::string(access), std::string(refresh), access_exp, refresh_exp});
    if (fail) return core::Fail("db down");
    return {};
  }
  // The copy is made under the lock, so a test can inspect it while a client call is still
  // writing.
  std::vector<Tokens> Written() {
    std::lock_guard lk(mu);
    return tokens;
  }

  std::mutex mu;
  std::vector<Tokens> tokens;
  bool fail = false;
};

inline DeliveryDiretoConfig ReadyConfig(const std::string& base) {
  DeliveryDiretoConfig c;
  c.BaseURL = base;
  c.MerchantID = "m-1";
  c.Username = "loja";
  c.Password = "senha";
  c.ClientID = "cid";
  c.ClientSecret = "secret";
  return c;
}

inline ClientOptions FastOptions(const core::Clock* clock) {
  return ClientOptions{.clock = clock,
                       .hc = testsupport::FastHttpClient(),
                       .hc_rate_limited = testsupport::FastHttpClient(nullptr, false)};
}

struct Rig {
  // `client` is declared after the peer and the clock, so it is released before either of them is
  // destroyed.
  testsupport::FakeDDPeer peer;
  core::FakeClock clock;
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  std::shared_ptr<Client> client;
  core::Context ctx = core::Context::Background();

  explicit Rig(const std::function<void(DeliveryDiretoConfig&)>& tweak = nullptr) {
    DeliveryDiretoConfig cfg = ReadyConfig(peer.URL());
    if (tweak) tweak(cfg);
    Build(cfg);
  }
  void Build(const DeliveryDiretoConfig& cfg) { client = NewClient("default", writer, cfg, FastOptions(&clock)); }
  // Tokens issued by the peer earlier: the access token valid `access_left`, the refresh token a day.
  void Hold(std::chrono::seconds access_left) {
    auto [access, refresh] = peer.IssueTokens();
    // Starting from the live client's snapshot keeps what `tweak` changed in the constructor.
    DeliveryDiretoConfig cfg = client->ConfigSnapshot();
    cfg.AccessToken = access;
    cfg.RefreshToken = refresh;
    // Expiries count from the fake clock: 60 s at time T gives T + 60 s, and a negative
    // `access_left` gives a token already expired.
    cfg.AccessTokenExpiry = clock.Now() + access_left;
    cfg.RefreshTokenExpiry = clock.Now() + std::chrono::hours(24);
    Build(cfg);
  }
};

}  // namespace quintaro::deliverydireto::testutil
