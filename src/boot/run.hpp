#pragma once
// The backend: reads the configuration, sets up logging, builds every long-lived object once,
// serves the local API (booting handler first, then the router) and, when its context is
// cancelled, stops everything in a fixed order with bounded waits.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/httpapi/assets.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {
class Pool;
}

namespace quintaro::boot {

struct Runtimes;

using DBOpener = std::function<core::Result<std::shared_ptr<mysql::Pool>>(const std::string& dsn)>;

inline constexpr auto kHeartbeatPeriod = std::chrono::seconds(45);
inline constexpr auto kHTTPShutdownWait = std::chrono::seconds(10);
inline constexpr auto kWorkersWait = std::chrono::seconds(10);

struct RunOptions {
  // Given by the window shell: starts the executable at that path (after an update). Without it
  // there is no updater.
  std::function<void(const std::string& executable)> restart;
  // The embedded interface (the build's generated table once the frontend is embedded).
  httpapi::AssetTable assets = httpapi::PlaceholderAssets();
  std::chrono::nanoseconds heartbeat_period = kHeartbeatPeriod;
  // Called once the listener is bound, with the address to load, which carries the API key in its
  // fragment ("http://127.0.0.1:8740/#key=..."; a fragment is never sent to the server): the
  // window leaves its waiting page for the interface, the headless program prints it.
  std::function<void(const std::string& url)> on_listening;
  // Opens the ERP database pool (default: mysql::Pool::Open). A success without a pool means
  // "run without a database".
  DBOpener open_db;
  // Called once the account runtimes are built, with their slots and the run context (tests put
  // their own runtimes there).
  std::function<void(Runtimes&, const core::Context& run_ctx)> add_runtimes;
};

// Adds to the process environment what Run would: the .env files' variables and the database host
// default from Setup.ini. A program that starts other threads before Run (the window's) calls it
// first, since setenv beside a getenv on another thread can crash; Run's own call then changes
// nothing. Returns the .env files loaded.
std::vector<std::string> PrepareEnvironment();

// Returns the bind failure ("bind <addr>: <cause>") at once, else, after the context was
// cancelled and the shutdown finished, the HTTP server's failure if one occurred, else success.
core::Result<void> Run(const core::Context& ctx, RunOptions opts = {});

}  // namespace quintaro::boot
