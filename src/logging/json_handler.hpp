#pragma once
// The JSON line handler: one record, one JSON object on one line, written with a single Write so
// lines from concurrent tasks never interleave.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "logging/logger.hpp"
#include "logging/writer.hpp"

namespace quintaro::logging {

// "2026-03-07T09:00:00.123456789-03:00": local time, up to nine fractional digits with trailing
// zeros dropped, numeric offset ("+00:00" at UTC too).
std::string FormatLogTime(std::chrono::system_clock::time_point t);

// Appends `s` as a JSON string (quotes included); invalid UTF-8 becomes U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);

class JSONHandler : public Sink {
 public:
  // With `add_source` every line carries "source" (start-up sets it when the minimum is debug).
  JSONHandler(std::shared_ptr<Writer> w, bool add_source);
  void Handle(const Record& r) noexcept override;

  // The line Handle writes, line feed included.
  static std::string Format(const Record& r, bool add_source);

 private:
  std::shared_ptr<Writer> w_;
  bool add_source_;
  std::mutex mu_;
};

}  // namespace quintaro::logging
