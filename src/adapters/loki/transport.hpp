#pragma once
// The log shipper: every record that passes the logger's minimum level becomes one logfmt line in
// an in-memory buffer; a task pushes the buffer to Loki in batches (every FlushInterval, or early
// when BatchSize lines wait), with retries, a bounded buffer that sheds the least important
// lines first, and a breaker that stops pushing while the server keeps failing. Logging never
// waits for the network: Handle only appends under a short lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "logging/logger.hpp"
#include "adapters/loki/breaker.hpp"
#include "adapters/httpclient/client.hpp"

namespace quintaro::loki {

inline constexpr std::string_view kDefaultPushPath = "/loki/api/v1/push";

struct Config {
  std::string Endpoint;  // required
  std::string PushPath;  // "/loki/api/v1/push" when empty
  std::string UserID;    // Basic authentication user (the account id); required
  std::string APIKey;    // Basic authentication password (an access token); required
  std::map<std::string, std::string> Labels;
  // Zero or negative: the default.
  int BatchSize = 0;                                 // 100
  std::chrono::nanoseconds FlushInterval{0};         // 5 s
  int MaxBuffer = 0;                                 // 1000
  std::chrono::nanoseconds RequestTimeout{0};        // 5 s
  int BreakerThreshold = 0;                          // 5
  std::chrono::nanoseconds BreakerCooldown{0};       // 60 s
  std::shared_ptr<httpx::Client> HTTPClient;         // none: a new client with RequestTimeout
  std::function<void(const core::Error&)> OnError;   // receives every push error

  // Test seams: the wait between tries (true when it ran to the end) and the breaker's clock.
  std::function<bool(const core::Context&, std::chrono::nanoseconds)> Sleep;
  std::function<std::chrono::steady_clock::time_point()> Now;
};

// Waits before the 1st, 2nd, 3rd and 4th try of one batch.
inline constexpr std::chrono::seconds kTryWaits[] = {std::chrono::seconds(0), std::chrono::seconds(1),
                                                     std::chrono::seconds(2), std::chrono::seconds(4)};

class Transport : public logging::Shipper {
 public:
  // Completes the settings and starts the flush task.
  // Errors: "loki: Endpoint vazio", "loki: UserID/APIKey ausentes".
  static core::Result<std::shared_ptr<Transport>> New(Config cfg);
  ~Transport() override;

  // Appends one line; never blocks on the network.
  void Push(std::string_view level, std::string line);
  // Pushes every waiting line now, as one batch.
  void Flush(const core::Context& ctx) override;
  // Stops the flush task (waiting for it at most until ctx ends), then pushes what is left.
  void Shutdown(const core::Context& ctx) override;
  // Encodes the record and pushes it.
  void Handle(const logging::Record& r) noexcept override;

  const Config& config() const { return cfg_; }
  std::size_t Buffered() const;
  Breaker::State BreakerState() const { return breaker_.state(); }

  struct Entry {
    std::string level;
    std::int64_t ts_ns;
    std::string line;
  };

 private:
  explicit Transport(Config cfg);
  void RunFlushLoop();
  void PushBatch(const core::Context& ctx, std::vector<Entry> entries, std::map<std::string, std::string> labels);
  // Ok, or the failure and whether another try may help.
  struct TryResult {
    bool ok = false;
    bool retry = false;
    std::optional<core::Error> err;
  };
  TryResult DoPush(const core::Context& ctx, const std::string& body);
  void Report(const core::Error& err);

  Config cfg_;
  std::string auth_;
  std::string url_;
  std::shared_ptr<httpx::Client> hc_;
  Breaker breaker_;

  mutable std::mutex mu_;  // labels_ and buf_
  std::map<std::string, std::string> labels_;
  std::vector<Entry> buf_;

  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  bool flush_pending_ = false;
  bool stop_ = false;
  bool done_ = false;
  core::Context loop_ctx_;
  core::Context::CancelFunc cancel_loop_;
  std::jthread loop_;
};

}  // namespace quintaro::loki
