/*
 * Buffers log lines in memory and ships them to Loki in batches. Push appends a line and wakes the
 * flush task when a batch is full; the task also wakes at a fixed interval, and both ways end in
 * Flush, which takes the whole buffer and hands it to PushBatch for encoding, retries and the
 * breaker. mu_ guards the buffer and loop_mu_ the task's flags; the two are never held together,
 * and neither is held during a request. Shutdown stops the task before making the last push.
 */
#include "adapters/loki/transport.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "adapters/loki/encode.hpp"
#include "adapters/httpclient/curl_transport.hpp"

namespace quintaro::loki {

namespace {

constexpr int kDefaultBatchSize = 100;
constexpr auto kDefaultFlushInterval = std::chrono::seconds(5);
constexpr int kDefaultMaxBuffer = 1000;
constexpr auto kDefaultRequestTimeout = std::chrono::seconds(5);
constexpr int kDefaultBreakerThreshold = 5;
constexpr auto kDefaultBreakerCooldown = std::chrono::seconds(60);
// The reply is never read; a small cap keeps a misbehaving server from costing memory.
constexpr std::size_t kReplyCap = 4096;

// Zero or negative numbers mean "use the default", so the rest of the code can rely on positive
// sizes and times.
Config Complete(Config c) {
  if (c.PushPath.empty()) c.PushPath = std::string(kDefaultPushPath);
  if (c.BatchSize <= 0) c.BatchSize = kDefaultBatchSize;
  if (c.FlushInterval.count() <= 0) c.FlushInterval = kDefaultFlushInterval;
  if (c.MaxBuffer <= 0) c.MaxBuffer = kDefaultMaxBuffer;
  if (c.RequestTimeout.count() <= 0) c.RequestTimeout = kDefaultRequestTimeout;
  if (c.BreakerThreshold <= 0) c.BreakerThreshold = kDefaultBreakerThreshold;
  if (c.BreakerCooldown.count() <= 0) c.BreakerCooldown = kDefaultBreakerCooldown;
  if (!c.Sleep) c.Sleep = [](const core::Context& ctx, std::chrono::nanoseconds d) { return ctx.SleepFor(d); };
  return c;
}

bool BuildableURL(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || static_cast<unsigned char>(c) < 0x20;
  });
}

}  // namespace

// Members are initialised in the order the class declares them, so cfg_ must be declared before
// auth_, url_, hc_, breaker_ and labels_, which read the completed configuration and not the
// argument, already moved from.
Transport::Transport(Config cfg)
    : cfg_(Complete(std::move(cfg))),
      auth_("Basic " + core::Base64Encode(cfg_.UserID + ":" + cfg_.APIKey)),
      url_(cfg_.Endpoint + cfg_.PushPath),
      hc_(cfg_.HTTPClient ? cfg_.HTTPClient
                          : std::make_shared<httpx::Client>(std::make_shared<httpx::CurlTransport>(),
                                                            cfg_.RequestTimeout)),
      breaker_(cfg_.BreakerThreshold, cfg_.BreakerCooldown, cfg_.Now),
      labels_(cfg_.Labels),
      loop_ctx_(core::Context::Background()) {
  buf_.reserve(static_cast<std::size_t>(cfg_.BatchSize));
  // The task gets a context of its own, so stopping it can cut short a request or a retry wait
  // without touching any caller's context.
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  loop_ctx_ = ctx;
  cancel_loop_ = cancel;
}

core::Result<std::shared_ptr<Transport>> Transport::New(Config cfg) {
  if (cfg.Endpoint.empty()) return core::Fail("loki: Endpoint vazio");
  if (cfg.UserID.empty() || cfg.APIKey.empty()) return core::Fail("loki: UserID/APIKey ausentes");
  std::shared_ptr<Transport> t(new Transport(std::move(cfg)));
  // The thread starts only after the constructor is done, so it never sees a half-built object. It
  // holds a raw pointer because a shared one would keep the transport alive for good; the
  // destructor joins the thread before the members go.
  t->loop_ = std::jthread([raw = t.get()] { raw->RunFlushLoop(); });
  return t;
}

// Ends the task without a final push; lines still buffered are lost unless Shutdown ran first.
Transport::~Transport() {
  {
    std::lock_guard lk(loop_mu_);
    stop_ = true;
  }
  loop_cv_.notify_all();
  if (cancel_loop_) cancel_loop_();
  if (loop_.joinable()) loop_.join();
}

std::size_t Transport::Buffered() const {
  std::lock_guard lk(mu_);
  return buf_.size();
}

// The time is taken on entry, so a line carries the moment it was logged and not the moment it was
// shipped.
void Transport::Push(std::string_view level, std::string line) {
  const auto ts = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::size_t n = 0;
  {
    std::lock_guard lk(mu_);
    if (buf_.size() >= static_cast<std::size_t>(cfg_.MaxBuffer) && !buf_.empty()) {
      // Shed the oldest line of the lowest rank present; a DEBUG line ends the search at once.
      std::size_t victim = 0;
      // With WARN, INFO, DEBUG, INFO buffered, the search stops at index 2 and the DEBUG line
      // goes. With only WARN lines index 0 goes, since the strict comparison keeps the oldest
      // among equals.
      int lowest = LevelRank(buf_[0].level);
      for (std::size_t i = 0; i < buf_.size() && lowest > 0; ++i) {
        const int r = LevelRank(buf_[i].level);
        if (r < lowest) {
          lowest = r;
          victim = i;
        }
      }
      buf_.erase(buf_.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    buf_.push_back(Entry{std::string(level), ts, std::move(line)});
    n = buf_.size();
  }
  // The buffer lock is already released here. If MaxBuffer is below BatchSize, n never gets this
  // far and only the interval ships lines.
  if (n >= static_cast<std::size_t>(cfg_.BatchSize)) {
    {
      std::lock_guard lk(loop_mu_);
      flush_pending_ = true;  // a second signal while one waits is the same signal
    }
    loop_cv_.notify_all();
  }
}

void Transport::Handle(const logging::Record& r) noexcept {
  try {
    const std::string_view level = logging::LevelText(r.level);
    Push(level, EncodeLine(level, RecordFields(r), r.msg));
  } catch (...) {
    // A line that cannot be built is dropped: logging must never fail the caller.
  }
}

// Swapping the buffer out keeps the lock short, so loggers do not wait for the network. The lines
// taken are not put back: a batch that fails or is refused by the breaker is gone.
void Transport::Flush(const core::Context& ctx) {
  std::vector<Entry> taken;
  std::map<std::string, std::string> labels;
  {
    std::lock_guard lk(mu_);
    if (buf_.empty()) return;
    labels = labels_;
    taken.swap(buf_);
    // The swap left an empty vector with no storage, so room for a batch is set aside again.
    buf_.reserve(static_cast<std::size_t>(cfg_.BatchSize));
  }
  PushBatch(ctx, std::move(taken), std::move(labels));
}

void Transport::RunFlushLoop() {
  auto next_tick = std::chrono::steady_clock::now() + cfg_.FlushInterval;
  std::unique_lock lk(loop_mu_);
  for (;;) {
    // The flags are checked under the lock before sleeping, so a signal sent while a flush was
    // running is not missed.
    loop_cv_.wait_until(lk, next_tick, [&] { return stop_ || flush_pending_; });
    // Stop wins over a pending flush; what is buffered then is left for Shutdown.
    if (stop_) break;
    const bool tick = std::chrono::steady_clock::now() >= next_tick;
    if (!tick && !flush_pending_) continue;
    flush_pending_ = false;
    if (tick) {
      next_tick += cfg_.FlushInterval;
      // A flush that ran past several ticks does not make them up.
      const auto now = std::chrono::steady_clock::now();
      // With a 5 s interval, a tick due at 10 s but handled at 22 s would give 15 s, already past,
      // so the next is set to 27 s.
      if (next_tick <= now) next_tick = now + cfg_.FlushInterval;
    }
    // Released during the push so that Push can signal and Shutdown can set stop_ meanwhile.
    lk.unlock();
    Flush(loop_ctx_);
    lk.lock();
  }
  // Set under the lock and then announced, which ends Shutdown's wait.
  done_ = true;
  lk.unlock();
  loop_cv_.notify_all();
}

void Transport::Shutdown(const core::Context& ctx) {
  {
    std::unique_lock lk(loop_mu_);
    stop_ = true;
    loop_cv_.notify_all();
    // Wait for the task, but only as long as the caller allows.
    while (!done_ && loop_.joinable()) {
      // The condition variable knows nothing of the context, so the wait runs in steps of 20 ms
      // and looks at the context between them.
      if (ctx.Done()) break;
      loop_cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return done_; });
    }
  }
  // A push still in progress past the caller's bound is abandoned so the task can end.
  cancel_loop_();
  if (loop_.joinable()) loop_.join();
  // The task has ended, so this push does not compete with it. It uses the caller's context
  // because the task's own is cancelled by now.
  Flush(ctx);
}

void Transport::PushBatch(const core::Context& ctx, std::vector<Entry> entries,
                          std::map<std::string, std::string> labels) {
  // While the breaker is open the batch is dropped without a request or a report.
  if (!breaker_.Allow()) return;

  std::string body;
  try {
    nlohmann::json streams = nlohmann::json::array();
    // The map sorts by level name, so this list keeps the streams in the order their levels were
    // first seen.
    std::vector<std::string> order;  // levels in order of first appearance
    std::map<std::string, nlohmann::json> values;
    for (auto& e : entries) {
      auto [it, fresh] = values.try_emplace(e.level, nlohmann::json::array());
      if (fresh) order.push_back(e.level);
      // Loki takes the timestamp as a string of nanoseconds, not as a JSON number.
      it->second.push_back(nlohmann::json::array({std::to_string(e.ts_ns), std::move(e.line)}));
    }
    for (const auto& level : order) {
      nlohmann::json stream = nlohmann::json::object();
      for (const auto& [k, v] : labels) stream[k] = v;
      // Set after the labels, so the line's level replaces a configured label of the same name.
      stream["level"] = level;
      streams.push_back(nlohmann::json{{"stream", std::move(stream)}, {"values", std::move(values[level])}});
    }
    nlohmann::json req = nlohmann::json::object();
    req["streams"] = std::move(streams);
    // Bytes that are not UTF-8 are replaced rather than failing the whole batch.
    body = req.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& ex) {
    Report(core::Wrap("marshal", core::Error(ex.what())));
    return;
  }

  constexpr int kTries = static_cast<int>(std::size(kTryWaits));
  std::optional<core::Error> last;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const auto wait = kTryWaits[attempt - 1];
    // The breaker is not told when the context ends, since that says nothing about the server's
    // health.
    if (wait.count() > 0 && !cfg_.Sleep(ctx, wait)) return;  // caller gave up: abandoned quietly
    if (ctx.Done()) return;
    TryResult r = DoPush(ctx, body);
    if (r.ok) {
      breaker_.OnSuccess();
      return;
    }
    // Sending the same body again would not help, so the remaining tries are skipped.
    if (!r.retry) {
      breaker_.OnFailure();
      Report(core::Wrap(fmt::format("push falhou (sem retry, tentativa {})", attempt), *r.err));
      return;
    }
    last = r.err;
  }
  // A batch counts as one failure however many tries it took, so the breaker's threshold is in
  // batches.
  breaker_.OnFailure();
  Report(core::Wrap(fmt::format("push falhou após {} tentativas", kTries), *last));
}

Transport::TryResult Transport::DoPush(const core::Context& ctx, const std::string& body) {
  // A malformed address shows up here as a push error that is not retried, since New checks only
  // that it is not empty.
  if (!BuildableURL(url_)) {
    return TryResult{false, false, core::Error(fmt::format("endereço inválido: {}", httpx::RedactURL(url_)))};
  }
  httpx::Request req("POST", url_);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Authorization", auth_);
  req.body = body;
  req.max_response_bytes = kReplyCap;
  auto resp = hc_->Do(ctx, req);
  // No answer arrived, which may pass, so it is worth another try.
  if (!resp) return TryResult{false, true, resp.error()};
  const int s = resp->status;
  if (s >= 200 && s <= 299) return TryResult{true, false, std::nullopt};
  core::Error err(fmt::format("http {}", s));
  // 302, 429 and 503 are tried again; 400, 403 and 404 are not, as the server has refused the
  // request itself.
  const bool retry = s == 429 || s >= 500 || s < 400;
  return TryResult{false, retry, err};
}

// Runs on the thread that flushed, the task's or the caller's, with neither lock held, so the
// callback may itself call Push.
void Transport::Report(const core::Error& err) {
  if (cfg_.OnError) cfg_.OnError(err);
}

}  // namespace quintaro::loki
