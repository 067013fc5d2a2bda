#pragma once
// Platform rows for the client's tests, each set up like one family of the table, and a client
// wired to a FakeODPeer with a fake clock and a recording token sink.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/opendelivery/client.hpp"
#include "support/fake_od_peer.hpp"

namespace quintaro::opendelivery::testutil {

inline Spec PlainRow() {  // the merchant id as it is, an empty scope, actions without a body
  Spec s;
  s.Code = "PL";
  s.OAuthPath = "/oauth/token";
  s.ResourcePath = "/od/v1";
  s.MerchantHeader = MerchantHeaderPlain;
  s.OAuthSendEmptyScope = true;
  s.DefaultPollSeconds = 12;
  return s;
}

inline Spec ArrayRow() {  // ["id"] header, action bodies, singular event-type filter
  Spec s = PlainRow();
  s.Code = "AR";
  s.ResourcePath = "/v1";
  s.MerchantHeader = MerchantHeaderJSONArray;
  s.OAuthSendEmptyScope = false;
  s.SendActionBody = true;
  s.PollEventTypeSingular = true;
  s.ConcludeAction = "finished";
  return s;
}

inline Spec ListRow() {  // order-list discovery, static and merchant-id headers, "{}" bodies
  Spec s = PlainRow();
  s.Code = "LS";
  s.ResourcePath = "/v1";
  s.MerchantHeader = MerchantHeaderNone;
  s.OAuthSendEmptyScope = false;
  s.SendActionBody = true;
  s.EmptyActionBody = true;
  s.ListDiscovery = true;
  s.StaticHeaders = {{"client-type", "quintaro"}};
  s.MerchantIDHeaderName = "x-merchant-id";
  return s;
}

inline Spec SignedRow() {  // signed, store-level tokens, onboarding, decryption, hashed merchant id
  Spec s = PlainRow();
  s.Code = "SG";
  s.ResourcePath = "/v1";
  s.OAuthSendEmptyScope = false;
  s.SendActionBody = true;
  s.SignRequests = true;
  s.OAuthShopLevelCode = true;
  s.NoRetryOn429 = true;
  s.DecryptPrivateData = true;
  s.PollingMerchantID = [](std::string_view m) { return "uuid-" + std::string(m); };
  s.Onboarding = [](std::string_view m) -> core::Result<std::string> {
    if (m.empty() || m.find_first_not_of("0123456789") != std::string_view::npos) {
      return core::Fail("merchant_id deve ser o id numérico da loja na Keeta");
    }
    return "{\"keetaMerchantId\":" + std::string(m) + "}";
  };
  return s;
}

inline Credentials CredsFor(const testsupport::FakeODPeer& peer, std::string merchant = "m1") {
  Credentials c;
  c.BaseURL = peer.URL();
  c.MerchantID = std::move(merchant);
  c.ClientID = "cid";
  c.ClientSecret = "secret";
  c.Active = true;
  return c;
}

struct SinkCall {
  std::string access, refresh;
  TimePoint expiry;
};

class RecordingSink {
 public:
  TokenSink Fn() {
    return [this](const core::Context&, const std::string& a, const std::string& r, TimePoint e) {
      std::lock_guard lk(mu_);
      calls_.push_back({a, r, e});
      if (hook_) hook_();
    };
  }
  std::vector<SinkCall> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void OnCall(std::function<void()> f) { hook_ = std::move(f); }

 private:
  mutable std::mutex mu_;
  std::vector<SinkCall> calls_;
  std::function<void()> hook_;
};

}  // namespace quintaro::opendelivery::testutil
