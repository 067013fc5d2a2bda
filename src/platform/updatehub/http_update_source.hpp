#pragma once
// The updater's view of the hub over our HTTP client, and of the interface over the WebSocket hub.
#include <memory>

#include "ports/broadcaster.hpp"
#include "app/update_source.hpp"
#include "adapters/httpclient/client.hpp"

namespace quintaro::updatehub {

// Hub traffic has no limit of the client's own: each call brings its deadline (20 s for queries,
// 20 min for the download).
class HttpUpdateSource final : public app::UpdateSource {
 public:
  explicit HttpUpdateSource(std::shared_ptr<httpx::Client> client);

  core::Result<app::HubAnswer> Get(const core::Context& ctx, const std::string& url, std::size_t max_body) override;
  core::Result<int> Download(const core::Context& ctx, const std::string& url,
                             const std::function<void(std::optional<std::int64_t>)>& on_length,
                             const std::function<bool(std::string_view)>& on_chunk) override;

 private:
  std::shared_ptr<httpx::Client> client_;
};

std::shared_ptr<HttpUpdateSource> NewHttpUpdateSource();

class HubNotifier final : public app::UpdateNotifier {
 public:
  explicit HubNotifier(std::shared_ptr<ports::Broadcaster> hub) : hub_(std::move(hub)) {}
  void BroadcastJSON(const core::Json& message) override {
    if (hub_) hub_->BroadcastJSON(message);
  }

 private:
  std::shared_ptr<ports::Broadcaster> hub_;
};

}  // namespace quintaro::updatehub
