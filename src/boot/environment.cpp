/*
 * Prepares what the process needs before it serves: variables from .env files, runtime
 * directories, the logger, and the listening address in its various forms. The .env files have to
 * be loaded before the directories and the logger are set up, because those read their settings
 * through the environment. Values already set win over files, and earlier files win over later
 * ones. Most failures here fall back to a default, so that a missing file or log directory does
 * not stop the start.
 */
#include "boot/environment.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "adapters/httpapi/server.hpp"
#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "logging/crash_guard.hpp"
#include "logging/daily_file_writer.hpp"
#include "logging/json_handler.hpp"
#include "adapters/loki/init.hpp"
#include "logging/writer.hpp"

namespace quintaro::boot {

namespace fs = std::filesystem;

namespace {

std::string Env(std::string_view key) {
  const char* v = std::getenv(std::string(key).c_str());
  return v ? std::string(v) : std::string();
}

std::string ExecutableDir() {
  std::error_code ec;
  // The link /proc/self/exe names the running binary whatever the working directory is; on failure
  // the result is empty and Join drops it.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path().string();
}

std::string WorkingDir() {
  std::error_code ec;
  fs::path wd = fs::current_path(ec);
  return ec ? std::string() : wd.string();
}

// Joined and cleaned, like a path library's Join: empty parts vanish, "." and ".." fold.
std::string Join(std::initializer_list<std::string_view> parts) {
  fs::path p;
  for (auto part : parts) {
    // An absolute part replaces what was joined before it, so only the first part should be
    // absolute. For example "/opt/q/bin", "..", "api", ".env" becomes "/opt/q/api/.env".
    if (!part.empty()) p /= fs::path(part);
  }
  std::string s = p.lexically_normal().string();
  // Normalising "a/b/.." leaves "a/", so the final slash is cut, except when the path is the root
  // itself.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string Unescape(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept; an unknown escape such as \"
    // gives the character after it.
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      switch (n) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += n;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

core::Result<std::map<std::string, std::string>> ParseDotEnv(std::istream& in, const std::string& path) {
  std::map<std::string, std::string> vars;
  std::string raw;
  int lineno = 0;
  while (std::getline(in, raw)) {
    ++lineno;
    std::string line = core::TrimSpace(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("export ")) line = core::TrimSpace(std::string_view(line).substr(7));
    // The first "=" or ":" splits the line, so A=b:c gives key A and value b:c.
    auto sep = line.find_first_of("=:");
    if (sep == std::string::npos) return core::Fail("{}:{}: linha sem '='", path, lineno);
    std::string key = core::TrimSpace(std::string_view(line).substr(0, sep));
    if (key.empty() || key.find_first_of(" \t") != std::string::npos) {
      return core::Fail("{}:{}: chave inválida", path, lineno);
    }
    std::string value = core::TrimSpace(std::string_view(line).substr(sep + 1));
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
      char q = value[0];
      std::size_t end = std::string::npos;
      for (std::size_t i = 1; i < value.size(); ++i) {
        // Inside double quotes a backslash hides the next character, so \" does not end the value.
        // Single quotes have no escapes. Text after the closing quote is dropped.
        if (q == '"' && value[i] == '\\') {
          ++i;
          continue;
        }
        if (value[i] == q) {
          end = i;
          break;
        }
      }
      if (end == std::string::npos) return core::Fail("{}:{}: aspas sem fechamento", path, lineno);
      std::string_view inner = std::string_view(value).substr(1, end - 1);
      value = q == '"' ? Unescape(inner) : std::string(inner);
    } else if (auto hash = value.find(" #"); hash != std::string::npos) {
      // In an unquoted value a "#" starts a comment only after a space: "a #b" gives "a", while
      // "a#b" stays whole.
      value = core::TrimSpace(std::string_view(value).substr(0, hash));
    }
    // A key that occurs twice in one file keeps its last value.
    vars[key] = value;
  }
  if (in.bad()) return core::Fail("read {}", path);
  return vars;
}

}  // namespace

core::Result<void> loadEnvFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Fail("open {}", path);
  // The whole file is parsed before a variable is set, so a bad line leaves the environment as it
  // was.
  auto vars = ParseDotEnv(in, path);
  if (!vars) return std::unexpected(vars.error());
  for (const auto& [k, v] : *vars) ::setenv(k.c_str(), v.c_str(), 0);  // 0: what is set stays
  return {};
}

// The order is the precedence, as loading never overwrites. The list is built before the first
// file is read, so QUINTARO_ENV_DIR works only from the real environment, not from a .env file.
std::vector<std::string> envFileCandidates() {
  std::vector<std::string> out;
  std::string env_dir = Env("QUINTARO_ENV_DIR");
  if (!env_dir.empty()) out.push_back(Join({env_dir, ".env"}));
  out.push_back(Join({"api", ".env"}));
  out.push_back(".env");
  std::string wd = WorkingDir();
  out.push_back(Join({wd, "api", ".env"}));
  out.push_back(Join({wd, "..", "..", "..", "api", ".env"}));
  std::string exe = ExecutableDir();
  out.push_back(Join({exe, ".env"}));
  out.push_back(Join({exe, "..", "api", ".env"}));
  return out;
}

std::vector<std::string> loadEnvFiles() {
  std::vector<std::string> loaded;
  for (const auto& path : envFileCandidates()) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    // A file that cannot be read or parsed is passed over and left out of the result; the search
    // goes on with the next one.
    if (loadEnvFile(path)) loaded.push_back(path);
  }
  return loaded;
}

std::string defaultRuntimeDir() {
  std::string v = core::TrimSpace(Env("QUINTARO_RUNTIME_DIR"));
  if (!v.empty()) return v;
  std::string exe = ExecutableDir();
  return exe.empty() ? "." : exe;
}

std::string resolveRuntimeSubdir(std::string_view key, std::string_view sub) {
  // A directory given by variable is used as it stands; only the fallback is joined to the runtime
  // directory.
  std::string v = core::TrimSpace(Env(key));
  if (!v.empty()) return v;
  return Join({defaultRuntimeDir(), sub});
}

std::pair<logging::Level, std::string> parseLevelWord(std::string_view word) {
  std::string w = core::ToLower(core::TrimSpace(word));
  if (w == "debug") return {logging::Level::Debug, w};
  if (w == "warn" || w == "warning") return {logging::Level::Warn, w};
  if (w == "error") return {logging::Level::Error, w};
  // An empty or unknown word gives Info and is reported as "info", not as it was typed.
  return {logging::Level::Info, "info"};
}

LoggerInit initLogger(const config::Setup& setup) {
  std::shared_ptr<logging::Shipper> shipper = loki::InitLokiTransport();
  return initLogger(setup, std::move(shipper));
}

LoggerInit initLogger(const config::Setup& setup, std::shared_ptr<logging::Shipper> shipper) {
  std::string word = core::ToLower(core::TrimSpace(Env("QUINTARO_LOG_LEVEL")));
  // The environment variable comes first; the setup file counts only when that is blank.
  if (word.empty()) word = core::ToLower(core::TrimSpace(setup.LogLevel()));
  auto [level, level_word] = parseLevelWord(word);

  std::string dir = resolveRuntimeSubdir("QUINTARO_LOG_DIR", "logs");
  auto stdout_writer = std::make_shared<logging::StreamWriter>(stdout);
  std::shared_ptr<logging::DailyFileWriter> day_file;
  std::shared_ptr<logging::Writer> out = stdout_writer;
  if (auto w = logging::DailyFileWriter::New(dir)) {
    day_file = *w;
    out = logging::MultiWriter({stdout_writer, day_file});
  }

  std::vector<std::shared_ptr<logging::Sink>> sinks{
      std::make_shared<logging::JSONHandler>(out, level == logging::Level::Debug)};
  if (shipper) {
    sinks.push_back(shipper);
    logging::SetFlusher(shipper);
  }
  // The default logger is installed before the warning below, so the warning itself goes through
  // the new sinks.
  logging::SetDefault(logging::Logger(level, std::move(sinks)));
  logging::InstallTerminateHandler();

  if (!day_file && level <= logging::Level::Warn) {
    logging::Default().Warn("log file unavailable, using stdout only", {{"dir", dir}});
  }

  LoggerInit init;
  init.level_word = level_word;
  init.level = level;
  init.shipper = shipper;
  // The closure shares ownership of the shipper and the file, so both live until it is released.
  // Shipping gets at most three seconds in its context, then the file is closed.
  init.closer = [shipper, day_file] {
    if (shipper) {
      auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(3));
      shipper->Shutdown(ctx);
      cancel();
    }
    if (day_file) (void)day_file->Close();
  };
  return init;
}

bool awaitBindRequested() { return !core::TrimSpace(Env("QUINTARO_AWAIT_BIND")).empty(); }

core::Result<void> listenWithRetry(const core::Context& ctx, std::string_view addr, bool await_bind,
                                   const std::function<core::Result<void>()>& bind, ListenRetry opts,
                                   const core::Clock& clock) {
  if (!await_bind) return bind();
  const auto deadline = clock.SteadyNow() + opts.budget;
  for (;;) {
    auto r = bind();
    if (r) return r;
    // The deadline is checked after a failed try, so `bind` runs at least once even with no
    // budget. Running out of time or a cancelled sleep returns the last bind error.
    if (clock.SteadyNow() > deadline) return r;
    logging::WithComponent("boot").Warn("porta ocupada — aguardando o processo anterior liberar (pós-update)",
                                        {{"addr", addr}});
    if (!clock.Sleep(ctx, opts.interval)) return r;
  }
}

std::string localURL(std::string_view bound) {
  std::string host(bound);
  std::string port;
  // A last colon with "]" after it belongs to an IPv6 address and not to a port, so "[::1]" stays
  // whole.
  if (auto colon = bound.rfind(':'); colon != std::string_view::npos && bound.find(']', colon) == std::string_view::npos) {
    host = std::string(bound.substr(0, colon));
    port = std::string(bound.substr(colon));
  }
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "[::]") host = "[::1]";
  return "http://" + host + port + "/";
}

std::string interfaceURL(std::string_view bound, std::string_view api_key) {
  // The key goes in the fragment, which browsers do not send to the server; escaping keeps a "#"
  // or "&" in it from being misread.
  return localURL(bound) + "#key=" + core::QueryEscape(api_key);
}

bool isLoopbackListen(std::string_view addr) {
  auto hp = httpapi::SplitHostPort(addr);
  if (!hp) return false;
  const std::string& host = hp->first;
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace quintaro::boot
