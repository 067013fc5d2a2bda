#pragma once
// A client wired to a FakeDMPeer, a fake clock and a recording settings writer.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/deliverymuch/client.hpp"
#include "support/fake_dm_peer.hpp"

namespace quintaro::deliverymuch::testutil {

// Records the token write-backs; fails them on request.
class RecordingWriter : public ports::DeliveryMuchSettingsWriter {
 public:
  struct Token {
    std::string acct, access, refresh;
    core::SysTime expiry;
  };

  core::Result<void> UpsertDMActive(const core::Context&, bool) override { return {}; }
  core::Result<void> UpsertDMCredentials(const core::Context&, std::string_view, std::string_view) override {
    return {};
  }
  core::Result<void> UpsertDMToken(const core::Context&, std::string_view acct, std::string_view access,
                                   core::SysTime expiry, std::string_view refresh) override {
    std::lock_guard lk(mu);
    tokens.push_back({std::string(acct), std::string(access), std::string(refresh), expiry});
    if (fail) return core::Fail("db down");
    return {};
  }
  std::vector<Token> Tokens() {
    std::lock_guard lk(mu);
    return tokens;
  }

  std::mutex mu;
  std::vector<Token> tokens;
  bool fail = false;
};

inline DeliveryMuchConfig ReadyConfig(const testsupport::FakeDMPeer& peer) {
  DeliveryMuchConfig c;
  c.BaseURL = peer.APIURL() + "/";
  c.AuthURL = " " + peer.AuthURL() + "// ";
  c.Username = "loja";
  c.Password = "senha";
  c.ClientID = "cid";
  c.ClientSecret = "secret";
  c.ClaimsKey = std::string(testsupport::FakeDMPeer::kClaimsKey);
  c.PollInterval = std::chrono::seconds(30);
  return c;
}

}  // namespace quintaro::deliverymuch::testutil
