#pragma once
// In-process requests through a handler, and a logger that captures what the code under test logs.
#include <memory>
#include <string>
#include <string_view>

#include "adapters/httpapi/http.hpp"
#include "logging/json_handler.hpp"
#include "logging/logger.hpp"
#include "support/captured_log.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::httpapi::testing {

inline ResponseWriter Call(const Handler& h, std::string_view method, std::string_view path,
                           std::initializer_list<std::pair<std::string, std::string>> headers = {},
                           std::string body = {}) {
  Request r;
  r.method = std::string(method);
  r.target = std::string(path);
  // Decoded as the server decodes it.
  const auto raw_path = path.substr(0, path.find('?'));
  r.path = PathUnescape(raw_path).value_or(std::string(raw_path));
  if (auto q = path.find('?'); q != std::string_view::npos) r.query = std::string(path.substr(q + 1));
  for (const auto& [k, v] : headers) r.headers.Add(k, v);
  r.body = std::move(body);
  ResponseWriter w;
  h(w, r);
  return w;
}

using testsupport::LogCapture;

}  // namespace quintaro::httpapi::testing
