#pragma once
// An account runtime that writes "<name> <call>" into a journal shared by several, so a test can
// check the order in which the composition root drives them.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platformruntime/runtime.hpp"

namespace quintaro::testsupport {

class JournalRuntime final : public platformruntime::Runtime {
 public:
  struct Journal {
    std::mutex mu;
    std::vector<std::string> lines;
    void Add(std::string s) {
      std::lock_guard lk(mu);
      lines.push_back(std::move(s));
    }
    std::vector<std::string> Get() {
      std::lock_guard lk(mu);
      return lines;
    }
    std::vector<std::string> Take() {
      std::lock_guard lk(mu);
      return std::exchange(lines, {});
    }
  };
  JournalRuntime(std::string name, std::shared_ptr<Journal> j) : name_(std::move(name)), j_(std::move(j)) {}
  void Bootstrap(const core::Context&) override { j_->Add(name_ + " bootstrap"); }
  // Fails with "recusado" when `fail` is set, and with "sem prazo" for a context without a deadline.
  core::Result<void> Reconcile(const core::Context& ctx, std::string_view code) override {
    j_->Add(name_ + " reconcile " + std::string(code));
    if (fail) return core::Fail("recusado");
    if (!ctx.Deadline()) return core::Fail("sem prazo");
    return {};
  }
  void Close() override { j_->Add(name_ + " close"); }
  bool Wait(std::chrono::nanoseconds) override {
    j_->Add(name_ + " wait");
    return true;
  }
  bool fail = false;

 private:
  std::string name_;
  std::shared_ptr<Journal> j_;
};

}  // namespace quintaro::testsupport
