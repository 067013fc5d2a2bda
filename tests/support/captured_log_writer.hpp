#pragma once
// CapturedLog as a writer of the program's logger, e.g.
//   CapturedLog captured;
//   logging::Logger log(logging::Level::Debug,
//                       {std::make_shared<logging::JSONHandler>(CapturedLogWriter::Make(captured), false)});
// Header only, so q_testsupport itself does not depend on the logging module.
#include <memory>

#include "logging/json_handler.hpp"
#include "logging/logger.hpp"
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

// Installs a debug-level default logger writing into `log` for the life of the object.
class LogCapture {
 public:
  LogCapture() : previous_(logging::Default()) {
    logging::SetDefault(logging::Logger(
        logging::Level::Debug, {std::make_shared<logging::JSONHandler>(CapturedLogWriter::Make(log), false)}));
  }
  ~LogCapture() { logging::SetDefault(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  CapturedLog log;

 private:
  logging::Logger previous_;
};

}  // namespace quintaro::testsupport
