/*
 * Supplies the two pieces the client tests share: an in-memory settings store and a complete
 * configuration pointing at the fake peer. The client writes into the store from whichever thread
 * signs in, and the test reads it afterwards, so the recorded lists are guarded by one mutex and
 * handed out as copies. Setting a failure changes the outcome of a write but not its recording,
 * which lets tests count attempts.
 */
#pragma once
// A client wired to a FakeDMPeer, a fake clock and a recording settings writer.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "platform/deliverymuch/client.hpp"
#include "support/fake_dm_peer.hpp"

namespace quintaro::deliverymuch::testutil {

// Records the token write-backs ("fail" fails them) and the panel's writes as "active <flag>" and
// "credentials <login>|<password>" ("refusal" fails those).
class RecordingWriter : public ports::DeliveryMuchSettingsWriter {
 public:
  struct Token {
    std::string acct, access, refresh;
    core::SysTime expiry;
  };

  core::Result<void> UpsertDMActive(const core::Context&, bool active) override {
    return record(fmt::format("active {}", active));
  }
  core::Result<void> UpsertDMCredentials(const core::Context&, std::string_view login,
                                         std::string_view password) override {
    return record(fmt::format("credentials {}|{}", login, password));
  }
  core::Result<void> UpsertDMToken(const core::Context&, std::string_view acct, std::string_view access,
                                   core::SysTime expiry, std::string_view refresh) override {
    std::lock_guard lk(mu);
    // The views are copied into strings because the caller's buffers may be gone when the test
    // looks at them. Recording comes before the failure check, so failed attempts are kept too.
    tokens.push_back({std::string(acct), std::string(access), std::string(refresh), expiry});
    if (fail) return core::Fail("db down");
    return {};
  }
  std::vector<Token> Tokens() {
    std::lock_guard lk(mu);
    return tokens;
  }

  std::vector<std::string> Calls() {
    std::lock_guard lk(mu);
    return calls;
  }

  std::mutex mu;
  std::vector<Token> tokens;
  // Read under the mutex but set by tests directly, so change it only while no client call is
  // running.
  bool fail = false;
  std::vector<std::string> calls;
  std::optional<core::Error> refusal;

 private:
  core::Result<void> record(std::string call) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(call));
    if (refusal) return core::Fail(*refusal);
    return {};
  }
};

inline DeliveryMuchConfig ReadyConfig(const testsupport::FakeDMPeer& peer) {
  DeliveryMuchConfig c;
  // The trailing slash here and the blanks and double slash around the sign-in address are
  // deliberate: every test then also depends on the client tidying its addresses before it appends
  // a path.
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
