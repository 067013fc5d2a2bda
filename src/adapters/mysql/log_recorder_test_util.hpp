/*
 * Swaps the process default logger for one that writes into a shared in-memory sink, and puts the
 * old one back on destruction. Tests create the recorder first, run the code, then query copies of
 * the entries by message or attribute. As the default logger is global, overlapping recorders must
 * end in reverse order of creation.
 */
#pragma once
// Test helper: records every log record of the process default logger while alive.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.hpp"

namespace quintaro::mysql::testutil {

class LogRecorder {
 public:
  struct Entry {
    logging::Level level;
    std::string msg;
    std::vector<std::pair<std::string, std::string>> attrs;
    // Returns the first attribute with the key, or nullopt when there is none.
    std::optional<std::string> Attr(std::string_view key) const {
      for (const auto& [k, v] : attrs) {
        if (k == key) return v;
      }
      return std::nullopt;
    }
  };

  // The old logger is saved in the initialiser list, before the body replaces it.
  LogRecorder() : sink_(std::make_shared<Sink>()), previous_(logging::Default()) {
    logging::SetDefault(logging::Logger(logging::Level::Debug, {sink_}));
  }
  ~LogRecorder() { logging::SetDefault(previous_); }

  std::vector<Entry> Entries() const {
    std::lock_guard lk(sink_->mu);
    return sink_->entries;
  }
  std::vector<Entry> WithMsg(std::string_view msg) const {
    std::vector<Entry> out;
    for (auto& e : Entries()) {
      if (e.msg == msg) out.push_back(e);
    }
    return out;
  }
  std::string AllText() const {
    std::string out;
    for (const auto& e : Entries()) {
      out += e.msg;
      for (const auto& [k, v] : e.attrs) out += " " + k + "=" + v;
      out += "\n";
    }
    return out;
  }
  void Clear() {
    std::lock_guard lk(sink_->mu);
    sink_->entries.clear();
  }

 private:
  struct Sink : logging::Sink {
    mutable std::mutex mu;
    std::vector<Entry> entries;
    // The entry is built before the lock is taken, so the mutex covers only the append.
    void Handle(const logging::Record& r) noexcept override {
      Entry e{r.level, r.msg, {}};
      for (const auto& a : r.attrs) e.attrs.emplace_back(a.key, a.value.Text());
      std::lock_guard lk(mu);
      entries.push_back(std::move(e));
    }
  };
  std::shared_ptr<Sink> sink_;
  logging::Logger previous_;
};

}  // namespace quintaro::mysql::testutil
