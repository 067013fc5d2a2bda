#pragma once
// A marketplace provider that records its calls and answers from a table, for tests of the
// registry, the runtimes and the order loops. Thread-safe.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ports/marketplace_provider.hpp"

namespace quintaro::testsupport {

class FakeProvider : public ports::MarketplaceProvider {
 public:
  // Called for every step call ("confirm", "dispatch", "ready", "conclude") with the order id;
  // its result is the call's result.
  using Answer = std::function<core::Result<void>(const core::Context&, std::string_view step, std::string_view order)>;

  explicit FakeProvider(std::string code, std::string tag = "") : code_(std::move(code)), tag_(std::move(tag)) {}

  const std::string& Tag() const { return tag_; }
  void SetAnswer(Answer a) {
    std::lock_guard lk(mu_);
    answer_ = std::move(a);
  }
  // "<step> <order>" of every call, in order.
  std::vector<std::string> Calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

  core::Result<void> Acknowledge(const core::Context&, std::string_view, std::string_view) override { return {}; }
  domain::PlatformCode Code() const override { return code_; }
  core::Result<void> ConcludeOrder(const core::Context& ctx, std::string_view order) override {
    return step(ctx, "conclude", order);
  }
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view order) override {
    return step(ctx, "confirm", order);
  }
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view order) override {
    return step(ctx, "dispatch", order);
  }
  core::Result<std::string> FetchOrder(const core::Context&, std::string_view) override { return std::string("{}"); }
  core::Result<std::vector<domain::RemoteOrderListItem>> ListPending(const core::Context&) override {
    return std::vector<domain::RemoteOrderListItem>{};
  }
  core::Result<void> ReadyForPickup(const core::Context& ctx, std::string_view order) override {
    return step(ctx, "ready", order);
  }

 private:
  core::Result<void> step(const core::Context& ctx, std::string_view name, std::string_view order) {
    Answer a;
    {
      std::lock_guard lk(mu_);
      calls_.push_back(std::string(name) + " " + std::string(order));
      a = answer_;
    }
    if (a) return a(ctx, name, order);
    return {};
  }

  std::string code_;
  std::string tag_;
  mutable std::mutex mu_;
  Answer answer_;
  std::vector<std::string> calls_;
};

}  // namespace quintaro::testsupport
