/*
 * Sends log chunks to a stdio stream, or fans them out to several writers whose failures stay
 * hidden from the caller.
 */
#include "logging/writer.hpp"

#include <cerrno>
#include <cstring>

namespace quintaro::logging {

core::Result<std::size_t> StreamWriter::Write(std::string_view chunk) {
  std::size_t n = std::fwrite(chunk.data(), 1, chunk.size(), f_);
  std::fflush(f_);
  if (n != chunk.size()) return core::Fail("write: {}", std::strerror(errno));
  return n;
}

core::Result<std::size_t> TolerantMultiWriter::Write(std::string_view chunk) {
  for (const auto& w : writers_) {
    // Null entries are skipped, and the caller gets the full length even if every writer fails.
    if (w) (void)w->Write(chunk);
  }
  return chunk.size();
}

std::shared_ptr<Writer> MultiWriter(std::vector<std::shared_ptr<Writer>> writers) {
  return std::make_shared<TolerantMultiWriter>(std::move(writers));
}

}  // namespace quintaro::logging
