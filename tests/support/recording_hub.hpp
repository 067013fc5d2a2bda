#pragma once
// A broadcaster that keeps every message, for tests of what reaches the operator interface.
#include <mutex>
#include <string>
#include <vector>

#include "ports/broadcaster.hpp"

namespace quintaro::testsupport {

class RecordingHub final : public ports::Broadcaster {
 public:
  void BroadcastJSON(const core::Json& value) override {
    std::lock_guard lk(mu_);
    messages_.push_back(value);
  }
  std::vector<core::Json> Messages() const {
    std::lock_guard lk(mu_);
    return messages_;
  }
  // "<type> <order_id> <cod>" of every message, in order.
  std::vector<std::string> Summary() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& m : messages_) {
      out.push_back(m.value("type", "") + " " + m.value("order_id", "") + " " +
                    (m.contains("cod") ? m["cod"].dump() : "-"));
    }
    return out;
  }
  void Clear() {
    std::lock_guard lk(mu_);
    messages_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<core::Json> messages_;
};

}  // namespace quintaro::testsupport
