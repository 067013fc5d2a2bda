#pragma once
// Collects log output line by line so a test can look for what was logged. Plug it in through Sink() (a
// function taking each written chunk), Stream() (an std::ostream) or, for the program's logger,
// CapturedLogWriter from support/captured_log_writer.hpp. Chunks may hold several lines or part of one;
// a line counts once its "\n" arrived. Thread-safe; the sinks stay valid after the CapturedLog is gone.
//
//   CapturedLog log;
//   auto line = log.FindJson([](const nlohmann::json& j) { return j.value("code", "") == "PANIC_CRASH"; });
//   ASSERT_TRUE(line);
//   EXPECT_EQ((*line)["component"], "updater");
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quintaro::testsupport {

class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  void Write(std::string_view chunk);
  std::function<void(std::string_view)> Sink() const;
  // Not safe for writes from several threads at once (no std::ostream is); Write and Sink are.
  std::ostream& Stream();

  // Complete lines, without their "\n".
  std::vector<std::string> Lines() const;
  std::size_t Count() const;
  // Everything written so far, unfinished last line included.
  std::string Text() const;

  // The first line containing `text`.
  std::optional<std::string> Find(std::string_view text) const;
  std::vector<std::string> FindAll(std::string_view text) const;
  bool Contains(std::string_view text) const { return Find(text).has_value(); }

  // Every line that parses as JSON (others are skipped).
  std::vector<nlohmann::json> Json() const;
  // The first JSON line the predicate accepts.
  std::optional<nlohmann::json> FindJson(const std::function<bool(const nlohmann::json&)>& pred) const;
  // The first JSON line whose member `key` is the text `value`, e.g. FindJson("code", "CONFIRM_FAIL").
  std::optional<nlohmann::json> FindJson(std::string_view key, std::string_view value) const;

  // Waits until a line containing `text` arrives; false on time-out.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout) const;

  void Clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<std::streambuf> buf_;
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace quintaro::testsupport
