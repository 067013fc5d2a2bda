#pragma once
// The first steps of the backend: .env files into the environment, the runtime folders, the
// process-wide logger (standard output + daily file, plus the log shipper when configured) and the
// retry rule of the HTTP listener after an update.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/setup.hpp"
#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "logging/logger.hpp"

namespace quintaro::boot {

// Loads every .env file found in the fixed list of places, never replacing a variable that is
// already set (so the real environment wins, and an earlier file wins over a later one). Returns
// the paths loaded.
std::vector<std::string> loadEnvFiles();
// The candidate paths in search order (exposed for tests).
std::vector<std::string> envFileCandidates();
// Reads one .env file ("KEY=VALUE", "export KEY=VALUE", '#' comments, single or double quotes)
// and sets the keys not yet set. A file that does not parse sets nothing.
core::Result<void> loadEnvFile(const std::string& path);

// "QUINTARO_RUNTIME_DIR" trimmed, else the executable's folder, else ".".
std::string defaultRuntimeDir();
// The key's value trimmed (unchanged, not joined with the base), else the runtime base joined with `sub`.
std::string resolveRuntimeSubdir(std::string_view key, std::string_view sub);

// "debug", "info", "warn"/"warning", "error"; any other word is INFO, reported as "info".
std::pair<logging::Level, std::string> parseLevelWord(std::string_view word);

struct LoggerInit {
  std::string level_word;
  logging::Level level = logging::Level::Info;
  std::shared_ptr<logging::Shipper> shipper;  // null when shipping is off
  // Run once at the very end: shuts the shipper down (at most 3 s), then closes the day file.
  std::function<void()> closer;
};

// Builds and installs the default logger; the shipper comes from the LOKI_* settings.
LoggerInit initLogger(const config::Setup& setup);
// Same with the shipper given (null: no shipping).
LoggerInit initLogger(const config::Setup& setup, std::shared_ptr<logging::Shipper> shipper);

// The relaunch marker: "QUINTARO_AWAIT_BIND" trimmed is non-empty.
bool awaitBindRequested();

struct ListenRetry {
  std::chrono::nanoseconds budget = std::chrono::seconds(20);
  std::chrono::nanoseconds interval = std::chrono::milliseconds(500);
};

// One call of `bind` unless `await_bind`; then `bind` is retried (any failure counts) with a
// warning "porta ocupada — aguardando o processo anterior liberar (pós-update)" every
// `interval` until it succeeds or `budget` has passed, and the last failure is returned.
core::Result<void> listenWithRetry(const core::Context& ctx, std::string_view addr, bool await_bind,
                                   const std::function<core::Result<void>()>& bind, ListenRetry opts = {},
                                   const core::Clock& clock = core::RealClock());

// The address a browser or the window opens for a bound listener ("host:port" or "[v6]:port"):
// a wildcard bind is reached through the loopback address of its family, which the Host rule
// lets through (the wildcard itself it refuses).
std::string localURL(std::string_view bound);
// localURL with the API key in the fragment ("http://127.0.0.1:8740/#key=<escaped key>"): the page
// moves it to its session storage and out of the address bar.
std::string interfaceURL(std::string_view bound, std::string_view api_key);
// True when the listen address names a loopback host ("127.0.0.1:8740", "[::1]:0", "localhost:1").
bool isLoopbackListen(std::string_view addr);

}  // namespace quintaro::boot
