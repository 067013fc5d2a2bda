#pragma once
// Start-up's log-shipper set-up: builds the Loki transport from the environment (falling back to
// the deployment's build settings) or says on standard error why shipping is off.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/loki/transport.hpp"

namespace quintaro::loki {

// The closer's bound on the final push.
inline constexpr std::chrono::seconds kShutdownBound{3};
inline constexpr std::string_view kDefaultApp = "quintaro-zenta";

// Where the set-up reads from and writes to; tests replace them.
struct InitEnv {
  std::function<std::string(std::string_view key)> getenv;  // "" when unset
  std::function<std::string()> hostname;                    // "" when unknown
  std::FILE* err = stderr;
  // Defaults when the environment has no value (the build settings unless a test says otherwise).
  std::string default_endpoint;
  std::string default_user;
  std::string default_token;
  // Tests only: passed to the transport unchanged.
  std::function<void(Config&)> adjust;
};

// The process environment, the machine's host name, standard error and the build settings.
InitEnv ProcessInitEnv();

// The transport when LOKI_ENDPOINT, LOKI_USER_ID and LOKI_API_KEY (or their defaults) are all
// present and valid; nullptr otherwise. One line on standard error says which it was.
std::shared_ptr<Transport> InitLokiTransport(const InitEnv& env = ProcessInitEnv());

// Stops the flush task and makes the final push, bounded by kShutdownBound. Null does nothing.
void CloseLokiTransport(const std::shared_ptr<Transport>& t);

}  // namespace quintaro::loki
