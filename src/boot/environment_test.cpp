/*
 * Exercises the start-up helpers against real process state: environment variables, the working
 * directory, temporary files and the default logger. EnvGuard and TempDir hold what each test
 * changes, while the working directory and the logger are put back by hand. The logging tests pass
 * in a capturing shipper, so shipped messages can be compared without a network. The retry test
 * counts calls to a fake bind, and the address tests are plain input and output tables.
 */
#include "boot/environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::boot {
namespace {

namespace fs = std::filesystem;

using testsupport::EnvGuard;

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(Environment, EnvFilesNeverOverrideAndEarlierFilesWin) {
  TempDir d;
  EnvGuard env;
  // QZT_D covers two rules at once: \n inside double quotes becomes a real newline, and a comment
  // after the closing quote is dropped.
  testsupport::WriteFile(d / "envdir/.env", "QZT_A=from-envdir\nexport QZT_B='from envdir'\n# note\nQZT_D=\"x\\ny\" # tail\n");
  testsupport::WriteFile(d / "work/.env", "QZT_A=from-work\nQZT_B=from-work\nQZT_C=only-work # comment\n");
  // The valid line comes before the broken one, so QZT_E stays unset only if the whole file is
  // parsed before anything is set.
  testsupport::WriteFile(d / "work/api/.env", "QZT_E=api\nbroken line\n");
  env.Set("QUINTARO_ENV_DIR", (d.Path() / "envdir").string());
  env.Set("QZT_A", std::nullopt);
  env.Set("QZT_B", "real");
  env.Set("QZT_C", std::nullopt);
  env.Set("QZT_D", std::nullopt);
  env.Set("QZT_E", std::nullopt);
  // The working directory belongs to the whole process, so it is restored before the checks and
  // before the temporary folder goes away.
  auto old_wd = fs::current_path();
  fs::current_path(d.Path() / "work");
  auto loaded = loadEnvFiles();
  fs::current_path(old_wd);

  EXPECT_EQ(std::string(std::getenv("QZT_A")), "from-envdir");
  EXPECT_EQ(std::string(std::getenv("QZT_B")), "real");
  EXPECT_EQ(std::string(std::getenv("QZT_C")), "only-work");
  EXPECT_EQ(std::string(std::getenv("QZT_D")), "x\ny");
  EXPECT_EQ(std::getenv("QZT_E"), nullptr) << "a file that does not parse sets nothing";
  // At least two, because the search also covers places outside the temporary folder that may hold
  // a file of their own.
  ASSERT_GE(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], (d.Path() / "envdir" / ".env").string());
  // The broken api/.env is searched before .env, yet the second entry is .env: a file that fails
  // to parse is not reported as loaded.
  EXPECT_EQ(loaded[1], ".env");
}

TEST(Environment, CandidateOrder) {
  EnvGuard env;
  env.Set("QUINTARO_ENV_DIR", "/etc/q/");
  auto c = envFileCandidates();
  ASSERT_EQ(c.size(), 7u);
  EXPECT_EQ(c[0], "/etc/q/.env");
  EXPECT_EQ(c[1], "api/.env");
  EXPECT_EQ(c[2], ".env");
  EXPECT_EQ(c[3], (fs::current_path() / "api" / ".env").string());
  // The later candidates are checked only for being free of "..", since their actual folders
  // depend on where the test runs.
  EXPECT_EQ(c[4].find(".."), std::string::npos) << c[4];
  env.Set("QUINTARO_ENV_DIR", std::nullopt);
  // Without the variable its entry disappears instead of becoming an empty path, so seven
  // candidates become six.
  EXPECT_EQ(envFileCandidates().size(), 6u);
}

TEST(Environment, RuntimeFolders) {
  EnvGuard env;
  env.Set("QUINTARO_RUNTIME_DIR", " /srv/q ");
  env.Set("QUINTARO_LOG_DIR", " rel/logs ");
  env.Set("QUINTARO_JSON_ARCHIVE_DIR", std::nullopt);
  EXPECT_EQ(defaultRuntimeDir(), "/srv/q");
  EXPECT_EQ(resolveRuntimeSubdir("QUINTARO_LOG_DIR", "logs"), "rel/logs");
  EXPECT_EQ(resolveRuntimeSubdir("QUINTARO_JSON_ARCHIVE_DIR", "JsonLog"), "/srv/q/JsonLog");
  // An empty value counts as unset, so the base falls back to the folder of the running test
  // binary.
  env.Set("QUINTARO_RUNTIME_DIR", "");
  EXPECT_EQ(defaultRuntimeDir(), fs::read_symlink("/proc/self/exe").parent_path().string());
}

TEST(Environment, LevelWords) {
  struct Case {
    std::string word;
    logging::Level level;
    std::string reported;
  };
  // Words are trimmed and lower-cased but keep their spelling: "Warning" gives the Warn level and
  // is reported as "warning", not "warn".
  const Case cases[] = {
      {"  DEBUG ", logging::Level::Debug, "debug"}, {"info", logging::Level::Info, "info"},
      {"warn", logging::Level::Warn, "warn"},       {"Warning", logging::Level::Warn, "warning"},
      {"error", logging::Level::Error, "error"},    {"verbose", logging::Level::Info, "info"},
      {"", logging::Level::Info, "info"},
  };
  for (const auto& c : cases) {
    auto [level, word] = parseLevelWord(c.word);
    EXPECT_EQ(level, c.level) << c.word;
    EXPECT_EQ(word, c.reported) << c.word;
  }
}

class CaptureShipper : public logging::Shipper {
 public:
  // The lock lets records arrive from several threads; the tests read msgs only after the closer
  // has run.
  void Handle(const logging::Record& r) noexcept override {
    std::lock_guard lk(mu);
    msgs.push_back(r.msg);
  }
  void Flush(const core::Context&) override {}
  // Keeps only whether a deadline was set, which shows that the closer bounds the shutdown.
  void Shutdown(const core::Context& ctx) override { shutdown_with_deadline = ctx.Deadline().has_value(); }
  std::mutex mu;
  std::vector<std::string> msgs;
  bool shutdown_with_deadline = false;
};

TEST(Environment, InitLoggerWritesMaskedJSONToTheDayFileAndShipper) {
  TempDir d;
  EnvGuard env;
  env.Set("QUINTARO_LOG_LEVEL", "  DEBUG ");
  env.Set("QUINTARO_LOG_DIR", (d.Path() / "logs").string());
  config::Setup setup((d.Path() / "Setup.ini").string());
  // initLogger replaces the process-wide default, so the previous logger is kept here and put back
  // after the closer, for the tests that follow.
  auto before = logging::Default();
  auto shipper = std::make_shared<CaptureShipper>();
  auto init = initLogger(setup, shipper);
  logging::WithComponent("boot").Info("olá", {{"senha", ""}, {"client_secret", "s"}, {"n", 1}});
  init.closer();
  logging::SetDefault(before);
  logging::SetFlusher(nullptr);

  EXPECT_EQ(init.level_word, "debug");
  EXPECT_EQ(init.level, logging::Level::Debug);
  // Exactly one message: with the day file available, initialisation itself ships nothing.
  EXPECT_EQ(shipper->msgs, std::vector<std::string>{"olá"});
  EXPECT_TRUE(shipper->shutdown_with_deadline);
  std::string content;
  // The file name is not fixed here, so everything in the folder is read.
  for (const auto& e : fs::directory_iterator(d.Path() / "logs")) content += ReadFile(e.path());
  EXPECT_NE(content.find("\"source\":{"), std::string::npos) << content;
  // Masking goes by key, so even the empty "senha" becomes ***, while "n" passes unchanged.
  EXPECT_NE(content.find("\"senha\":\"***\",\"client_secret\":\"***\",\"n\":1}"), std::string::npos) << content;
}

TEST(Environment, InitLoggerFallsBackToSetupLevelAndStdout) {
  TempDir d;
  EnvGuard env;
  env.Set("QUINTARO_LOG_LEVEL", " ");
  // A regular file stands where the parent folder should be, so the log folder cannot be created,
  // whatever the user's permissions.
  std::ofstream(d.Path() / "file") << "x";
  env.Set("QUINTARO_LOG_DIR", (d.Path() / "file" / "logs").string());
  auto s = config::LoadSetupFrom((d.Path() / "Setup.ini").string());
  std::ofstream(d.Path() / "Setup.ini") << "[App]\nLogLevel=warning\n";
  s = config::LoadSetupFrom((d.Path() / "Setup.ini").string());
  auto before = logging::Default();
  auto shipper = std::make_shared<CaptureShipper>();
  auto init = initLogger(*s, shipper);
  init.closer();
  logging::SetDefault(before);
  logging::SetFlusher(nullptr);
  EXPECT_EQ(init.level, logging::Level::Warn);
  // The shipper still works without the file, and the warning passes the Warn level taken from
  // Setup.ini.
  EXPECT_EQ(shipper->msgs, std::vector<std::string>{"log file unavailable, using stdout only"});
}

TEST(Environment, ListenRetryRule) {
  using namespace std::chrono_literals;
  auto ctx = core::Context::Background();
  int calls = 0;
  // The returned bind fails for the first n calls and then succeeds. The counter is shared, so
  // each scenario resets it first.
  auto fail_n = [&](int n) {
    return [&calls, n]() -> core::Result<void> {
      if (++calls <= n) return core::Fail("listen tcp 127.0.0.1:8740: bind: address already in use");
      return {};
    };
  };
  // The window is wide so a loaded machine still fits four tries in it; a success ends the wait at once.
  ListenRetry fast{5s, 10ms};

  calls = 0;
  EXPECT_FALSE(listenWithRetry(ctx, "127.0.0.1:8740", false, fail_n(1), fast));
  EXPECT_EQ(calls, 1);

  calls = 0;
  EXPECT_TRUE(listenWithRetry(ctx, "127.0.0.1:8740", true, fail_n(3), fast));
  // Three failures and the success that ends the wait make four calls.
  EXPECT_EQ(calls, 4);

  calls = 0;
  auto start = std::chrono::steady_clock::now();
  // A thousand failures 10 ms apart would take about 10 s, so the 300 ms budget is what ends this
  // run.
  auto r = listenWithRetry(ctx, "127.0.0.1:8740", true, fail_n(1000), ListenRetry{300ms, 10ms});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("address already in use"), std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_GE(calls, 2);

  EnvGuard env;
  env.Set("QUINTARO_AWAIT_BIND", " ");
  EXPECT_FALSE(awaitBindRequested());
  env.Set("QUINTARO_AWAIT_BIND", "1");
  EXPECT_TRUE(awaitBindRequested());
}

TEST(Environment, LocalURLReachesWildcardBindsThroughLoopback) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"127.0.0.1:8740", "http://127.0.0.1:8740/"}, {"0.0.0.0:8740", "http://127.0.0.1:8740/"},
      {"[::]:8740", "http://[::1]:8740/"},          {"[::1]:8740", "http://[::1]:8740/"},
      {"192.168.0.7:80", "http://192.168.0.7:80/"},
  };
  for (auto [bound, want] : cases) EXPECT_EQ(localURL(bound), want) << bound;
  // The key is escaped as a query value: the space becomes + and & becomes %26, so it cannot be
  // read as a separator.
  EXPECT_EQ(interfaceURL("127.0.0.1:8740", "a b&c"), "http://127.0.0.1:8740/#key=a+b%26c");
}

TEST(Environment, LoopbackListenAddresses) {
  struct Case {
    const char* addr;
    bool loopback;
  };
  // The whole 127.x.x.x range counts as loopback. An empty host, as in ":8740", means every
  // interface and so does not, nor does an address without a port.
  Case cases[] = {{"127.0.0.1:8740", true}, {"127.1.2.3:1", true},  {"localhost:8740", true},
                  {"[::1]:0", true},        {":8740", false},       {"0.0.0.0:8740", false},
                  {"[::]:8740", false},     {"192.168.0.10:1", false}, {"bad", false}};
  for (const auto& c : cases) EXPECT_EQ(isLoopbackListen(c.addr), c.loopback) << c.addr;
}

}  // namespace
}  // namespace quintaro::boot
