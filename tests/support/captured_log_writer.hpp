#pragma once
// CapturedLog as a writer of the program's logger, e.g.
//   CapturedLog captured;
//   logging::Logger log(logging::Level::Debug,
//                       {std::make_shared<logging::JSONHandler>(CapturedLogWriter::Make(captured), false)});
// Header only, so q_testsupport itself does not depend on the logging module.
#include <memory>

#include "logging/writer.hpp"
#include "support/captured_log.hpp"

namespace quintaro::testsupport {

class CapturedLogWriter : public logging::Writer {
 public:
  explicit CapturedLogWriter(const CapturedLog& log) : sink_(log.Sink()) {}
  static std::shared_ptr<CapturedLogWriter> Make(const CapturedLog& log) {
    return std::make_shared<CapturedLogWriter>(log);
  }
  core::Result<std::size_t> Write(std::string_view chunk) override {
    sink_(chunk);
    return chunk.size();
  }

 private:
  std::function<void(std::string_view)> sink_;
};

}  // namespace quintaro::testsupport
