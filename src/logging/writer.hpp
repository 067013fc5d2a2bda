#pragma once
// Byte sinks for log lines: one chunk per line.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quintaro::logging {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes the whole chunk or fails; returns the bytes written.
  virtual core::Result<std::size_t> Write(std::string_view chunk) = 0;
};

// Writes to a stdio stream (standard output by default) and flushes after every chunk.
class StreamWriter : public Writer {
 public:
  explicit StreamWriter(std::FILE* f = stdout) : f_(f) {}
  core::Result<std::size_t> Write(std::string_view chunk) override;

 private:
  std::FILE* f_;
};

// Hands each chunk to every writer in order and ignores their failures: a broken day file must
// never reach the code that logs, and standard output still gets the line.
class TolerantMultiWriter : public Writer {
 public:
  explicit TolerantMultiWriter(std::vector<std::shared_ptr<Writer>> writers) : writers_(std::move(writers)) {}
  core::Result<std::size_t> Write(std::string_view chunk) override;

 private:
  std::vector<std::shared_ptr<Writer>> writers_;
};

std::shared_ptr<Writer> MultiWriter(std::vector<std::shared_ptr<Writer>> writers);

}  // namespace quintaro::logging
