#pragma once
// An account of a platform row on a FakeODPeer, and a recording token sink.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/opendelivery/client.hpp"
#include "support/fake_od_peer.hpp"

namespace quintaro::opendelivery::testutil {

// An account of the peer's row on the peer (its base address with the row's path).
inline Credentials CredsFor(const testsupport::FakeODPeer& peer, std::string merchant = "m1") {
  Credentials c;
  c.BaseURL = peer.BaseURL();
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
