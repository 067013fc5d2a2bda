#pragma once
// Keeps the program current: asks the update hub for a newer version at start-up and every 15
// minutes, publishes what it knows as an immutable snapshot, and installs a signed download by
// swapping the executable (keeping the old one for rollback) and asking the window to restart.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/update_source.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/json.hpp"

namespace quintaro::app {

// The update status as the local API serves it.
struct UpdateView {
  std::string status;
  std::string current;
  std::string latest;
  std::string mode;
  bool available = false;
  int download_progress = 0;
  std::string last_checked;  // RFC 3339 with fractional seconds, "" before the first answer
  std::string error;         // left out of the JSON when empty

  core::OrderedJson ToJSON() const;
};

struct UpdaterOptions {
  std::string current_version;
  std::string hub_base_url;    // trailing "/" are dropped; empty: updates are off, nothing is asked
  std::string public_key_b64;  // Ed25519, 32 bytes in standard Base64; anything else: no key
  std::shared_ptr<UpdateSource> source;
  std::shared_ptr<UpdateNotifier> notifier;  // may be null
  std::function<void(const std::string& executable)> restart;
  std::string executable_path;  // empty: the running executable
  const core::Clock* clock = &core::RealClock();
  std::chrono::nanoseconds check_every = std::chrono::minutes(15);
  std::chrono::nanoseconds client_poll = std::chrono::seconds(1);
  // A download larger than this is abandoned rather than filling the disk.
  std::uint64_t max_download_bytes = 512ull * 1024 * 1024;
};

inline constexpr std::string_view kUpdateAppID = "quintaro";

class Updater {
 public:
  explicit Updater(UpdaterOptions opts);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  void SetClientIDSource(std::function<std::string()> source);
  // The start-up check; true when an installation was started (the start is then held).
  bool CheckOnBoot(const core::Context& ctx);
  // Periodic checks until `ctx` ends.
  void RunBackground(const core::Context& ctx);
  UpdateView Snapshot() const;
  // Starts installing the available update and returns at once.
  core::Result<void> Install();
  // Waits until no installation runs; true when the last one swapped the executable. The held
  // start uses it to go on when a forced installation fails.
  bool WaitInstallOutcome(const core::Context& ctx);

 private:
  struct Snap {
    std::string status = "idle";
    std::string current;
    std::string latest;
    std::string mode;
    bool available = false;
    std::string download_url;
    int progress = 0;
    std::optional<core::SysTime> last_checked;
    std::string err_msg;
  };
  struct Latest {
    std::string version;
    std::string download_url;
    std::string mode;
  };

  std::shared_ptr<const Snap> Current() const { return cur_.load(); }
  void Update(const std::function<void(Snap&)>& change);
  core::Result<std::optional<Latest>> FetchLatest(const core::Context& ctx);
  void CheckAndReact(const core::Context& ctx, bool eager);
  void StartInstall();
  void RunInstall();
  core::Result<void> InstallSteps(std::string& code);
  void FailInstall(std::string_view code, const core::Error& err);
  core::Result<std::string> FetchSig(const core::Context& ctx, const std::string& url);
  core::Result<void> DownloadTo(const core::Context& ctx, const std::string& url, const std::string& path);
  core::Result<std::string> ExecutablePath() const;
  core::Context AppContext() const;
  // False without a hub address (said once at INFO).
  bool HubConfigured();

  UpdaterOptions opts_;
  std::optional<std::string> pub_key_;
  std::atomic<std::shared_ptr<const Snap>> cur_;
  std::mutex write_mu_;
  std::atomic<bool> installing_{false};
  std::atomic<bool> checked_with_client_{false};
  std::atomic<bool> said_off_{false};
  mutable std::mutex ctx_mu_;
  std::optional<core::Context> app_ctx_;
  std::function<std::string()> client_id_;
  std::mutex install_mu_;
  std::condition_variable install_cv_;
  bool last_install_ok_ = false;
  std::mutex start_mu_;  // guards install_thread_
  std::jthread install_thread_;
};

}  // namespace quintaro::app
