#pragma once
// What the updater needs of the outside world, so the update logic itself holds no HTTP or GUI code:
// two HTTP calls to the hub and a way to tell the interface.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace quintaro::app {

struct HubAnswer {
  int status = 0;
  std::string body;
};

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // GET with the body cut at `max_body` bytes.
  virtual core::Result<HubAnswer> Get(const core::Context& ctx, const std::string& url, std::size_t max_body) = 0;
  // GET streaming the body: `on_length` once with the declared length (nullopt when unknown), then
  // `on_chunk` for each piece; false from on_chunk aborts with an error. Returns the status; the
  // body is only streamed for status 200.
  virtual core::Result<int> Download(const core::Context& ctx, const std::string& url,
                                     const std::function<void(std::optional<std::int64_t>)>& on_length,
                                     const std::function<bool(std::string_view)>& on_chunk) = 0;
};

class UpdateNotifier {
 public:
  virtual ~UpdateNotifier() = default;
  virtual void BroadcastJSON(const core::Json& message) = 0;
};

}  // namespace quintaro::app
