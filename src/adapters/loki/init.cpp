/*
 * Reads the shipper's settings, starts the transport and later closes it. A value from the
 * environment wins over the build default, and blanks around it are cut. When a required setting
 * is absent or the transport refuses the configuration, the result is null and logging goes on
 * without shipping. Each outcome is flushed to the error stream at once.
 */
#include "adapters/loki/init.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "quintaro/build_settings.hpp"

namespace quintaro::loki {

namespace {

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {0};
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even if a long
  // name is cut.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string EnvOr(const InitEnv& env, std::string_view key, std::string_view fallback) {
  // A variable holding only blanks counts as unset and gives the fallback.
  std::string v = core::TrimSpace(env.getenv(key));
  return v.empty() ? std::string(fallback) : v;
}

}  // namespace

InitEnv ProcessInitEnv() {
  InitEnv env;
  env.getenv = [](std::string_view key) {
    // getenv returns null for an unset variable, and a string must not be built from null.
    const char* v = std::getenv(std::string(key).c_str());
    return std::string(v ? v : "");
  };
  env.hostname = HostName;
  env.err = stderr;
  env.default_endpoint = std::string(build::kDefaultLokiURL);
  env.default_user = std::string(build::kDefaultLokiUser);
  env.default_token = std::string(build::kDefaultLokiToken);
  return env;
}

std::shared_ptr<Transport> InitLokiTransport(const InitEnv& env) {
  const std::string endpoint = EnvOr(env, "LOKI_ENDPOINT", env.default_endpoint);
  const std::string user = EnvOr(env, "LOKI_USER_ID", env.default_user);
  const std::string key = EnvOr(env, "LOKI_API_KEY", env.default_token);
  if (endpoint.empty() || user.empty() || key.empty()) {
    // Prints only whether each setting is present, so the key itself never reaches the log.
    fmt::print(env.err, "[loki] desativado — vars ausentes (endpoint={} user={} key={})\n", !endpoint.empty(),
               !user.empty(), !key.empty());
    std::fflush(env.err);
    return nullptr;
  }

  const std::string app = EnvOr(env, "LOKI_APP", kDefaultApp);
  // The terminal label falls back step by step: the configured name, then the host name, then
  // "unknown", so it is never empty.
  std::string terminal = core::TrimSpace(env.getenv("QUINTARO_SERVIDOR"));
  if (terminal.empty()) terminal = env.hostname ? env.hostname() : std::string();
  if (terminal.empty()) terminal = "unknown";

  Config cfg;
  cfg.Endpoint = endpoint;
  cfg.PushPath = core::TrimSpace(env.getenv("LOKI_PUSH_PATH"));
  cfg.UserID = user;
  cfg.APIKey = key;
  cfg.Labels = {{"app", app}, {"version", std::string(build::kVersion)}, {"terminal", terminal}};
  cfg.BatchSize = 100;
  cfg.FlushInterval = std::chrono::seconds(5);
  cfg.MaxBuffer = 1000;
  cfg.RequestTimeout = std::chrono::seconds(5);
  cfg.BreakerThreshold = 5;
  cfg.BreakerCooldown = std::chrono::seconds(60);
  // The callback outlives this call while env may be a temporary, so it captures the stream
  // pointer and not env. The stream must stay open as long as the transport can report errors.
  std::FILE* err = env.err;
  cfg.OnError = [err](const core::Error& e) {
    fmt::print(err, "[loki] push erro: {}\n", e.message());
    std::fflush(err);
  };
  // Runs after all fields are filled and before the transport takes the configuration, so a test
  // can override any of them.
  if (env.adjust) env.adjust(cfg);

  auto t = Transport::New(std::move(cfg));
  if (!t) {
    fmt::print(env.err, "[loki] desativado: {}\n", t.error().message());
    std::fflush(env.err);
    return nullptr;
  }
  // The address is shown without any user information or query it might carry.
  fmt::print(env.err, "[loki] transport ativo endpoint={} app={} terminal={}\n", httpx::RedactURL(endpoint), app,
             terminal);
  std::fflush(env.err);
  return *t;
}

void CloseLokiTransport(const std::shared_ptr<Transport>& t) {
  if (!t) return;
  // The time limit covers both waiting for the flush task and the final push.
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kShutdownBound);
  t->Shutdown(ctx);
  cancel();
}

}  // namespace quintaro::loki
