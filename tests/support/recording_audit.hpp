#pragma once
// An audit writer that keeps every entry in memory, for tests that check what was audited.
#include <mutex>
#include <string>
#include <vector>

#include "ports/audit.hpp"

namespace quintaro::testsupport {

class RecordingAudit final : public ports::AuditLogger {
 public:
  void Log(const core::Context&, ports::AuditEntry e) override {
    std::lock_guard lk(mu_);
    entries_.push_back(std::move(e));
  }
  std::vector<ports::AuditEntry> Entries() const {
    std::lock_guard lk(mu_);
    return entries_;
  }
  // "<Acao>/<Direcao>" of every entry, in order.
  std::vector<std::string> Steps() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.Acao + "/" + e.Direcao);
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<ports::AuditEntry> entries_;
};

}  // namespace quintaro::testsupport
