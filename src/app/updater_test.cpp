/*
 * Runs the updater against an in-memory hub and a throwaway executable in a temporary folder. Each
 * test publishes answers by URL, triggers a check or an installation, waits for the outcome where
 * a thread is involved, and then looks at the snapshot, the files on disk and the recorded
 * messages or restarts. Signatures are made with a key pair created for the test, so the real
 * verification runs. Two tests use a fake clock to control the background loop.
 */
#include "app/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/encoding.hpp"
#include "support/captured_log_writer.hpp"
#include "support/ed25519_signer.hpp"

namespace quintaro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using KeyPair = testsupport::Ed25519Signer;

// The hub as a table of URL -> answer.
class FakeHub : public UpdateSource {
 public:
  std::mutex mu;
  std::map<std::string, HubAnswer> answers;
  std::vector<std::string> requests;

  void Set(const std::string& url, int status, std::string body) {
    std::lock_guard lk(mu);
    answers[url] = HubAnswer{status, std::move(body)};
  }
  core::Result<HubAnswer> Get(const core::Context&, const std::string& url, std::size_t max_body) override {
    std::lock_guard lk(mu);
    requests.push_back(url);
    auto it = answers.find(url);
    // A URL without an entry answers 404, which the updater reads as "no update"; an empty hub is
    // therefore a valid starting point.
    if (it == answers.end()) return HubAnswer{404, ""};
    HubAnswer a = it->second;
    if (a.body.size() > max_body) a.body.resize(max_body);
    return a;
  }
  core::Result<int> Download(const core::Context&, const std::string& url,
                             const std::function<void(std::optional<std::int64_t>)>& on_length,
                             const std::function<bool(std::string_view)>& on_chunk) override {
    // Copied under the lock and streamed after its release, so the updater's callbacks run without
    // holding up other requests.
    HubAnswer a;
    {
      std::lock_guard lk(mu);
      requests.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return 404;
      a = it->second;
    }
    if (a.status != 200) return a.status;
    on_length(static_cast<std::int64_t>(a.body.size()));
    // Pieces of 4 bytes make even a short payload arrive in several chunks, which exercises the
    // progress and size-limit code.
    for (std::size_t off = 0; off < a.body.size(); off += 4) {
      if (!on_chunk(std::string_view(a.body).substr(off, 4))) return core::Fail("download interrompido");
    }
    return 200;
  }
};

class Messages : public UpdateNotifier {
 public:
  std::mutex mu;
  std::vector<core::Json> got;
  void BroadcastJSON(const core::Json& m) override {
    std::lock_guard lk(mu);
    got.push_back(m);
  }
  std::size_t Count() {
    std::lock_guard lk(mu);
    return got.size();
  }
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Must match the updater's request character for character, query included, because the fake looks
// URLs up whole. There is no client parameter, as no client id source is set.
constexpr const char* kLatestURL = "http://hub.test/api/v1/updates/quintaro/latest?current_version=2026.12.01";
constexpr const char* kDownloadURL = "http://hub.test/dl/quintaro-2027.1";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run in parallel out of each other's folder.
    dir = fs::temp_directory_path() / ("quintaro-updater-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    exe = dir / "quintaro";
    std::ofstream(exe) << "old program";
    // Mode 0750 differs from the 0600 of a fresh download, so the swap test can tell that the bits
    // were copied.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<Updater> Make(std::string key_b64, bool with_restart = true) {
    UpdaterOptions o;
    o.current_version = "2026.12.01";
    // The two trailing slashes must be trimmed, or no request would match the table's URLs.
    o.hub_base_url = "http://hub.test//";
    o.public_key_b64 = std::move(key_b64);
    o.source = hub;
    o.notifier = messages;
    if (with_restart) {
      o.restart = [this](const std::string& path) {
        // The restart function is called on the install thread, hence the lock.
        std::lock_guard lk(restart_mu);
        restarted.push_back(path);
      };
    }
    o.executable_path = exe.string();
    return std::make_unique<Updater>(std::move(o));
  }

  void PublishUpdate(const std::string& mode, const std::string& payload, const std::string& sig_b64) {
    hub->Set(kLatestURL, 200,
             R"({"version":"2027.1","downloadUrl":")" + std::string(kDownloadURL) + R"(","mode":")" + mode + R"("})");
    hub->Set(kDownloadURL, 200, payload);
    // The trailing newline checks that the signature text is trimmed before decoding.
    hub->Set(std::string(kDownloadURL) + ".sig", 200, sig_b64 + "\n");
  }

  KeyPair keys;
  std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
  std::shared_ptr<Messages> messages = std::make_shared<Messages>();
  fs::path dir, exe;
  std::mutex restart_mu;
  std::vector<std::string> restarted;
};

TEST_F(UpdaterTest, NoUpdateLeavesIdle) {
  auto u = Make(keys.PublicB64());
  EXPECT_FALSE(u->CheckOnBoot(core::Context::Background()));
  auto v = u->Snapshot();
  EXPECT_EQ(v.status, "idle");
  EXPECT_FALSE(v.available);
  // An answer of "nothing newer" still counts as a successful check and sets the time.
  EXPECT_FALSE(v.last_checked.empty());
  EXPECT_EQ(hub->requests.at(0), kLatestURL);
  EXPECT_EQ(u->Install().error().message(), "nenhuma atualização disponível");
}

TEST_F(UpdaterTest, ManualUpdateIsListedAndBroadcastOncePerChange) {
  PublishUpdate("whatever", "new program", core::Base64Encode(keys.Sign("new program")));
  auto u = Make(keys.PublicB64());
  EXPECT_FALSE(u->CheckOnBoot(core::Context::Background()));
  // The second check finds the same status, version and availability, so it must not add a
  // message.
  EXPECT_FALSE(u->CheckOnBoot(core::Context::Background()));
  auto v = u->Snapshot();
  EXPECT_EQ(v.status, "available");
  EXPECT_EQ(v.mode, "manual");
  EXPECT_EQ(v.latest, "2027.1");
  ASSERT_EQ(messages->Count(), 1u);
  EXPECT_EQ(messages->got[0]["type"], "update");
  EXPECT_EQ(messages->got[0]["status"], "available");
  EXPECT_TRUE(messages->got[0]["ts"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(ReadFile(exe), "old program") << "manual updates wait for Install";
}

TEST_F(UpdaterTest, ForcedUpdateSwapsAndRestarts) {
  // The capital and the trailing space check that the mode is normalised before it is compared.
  PublishUpdate("Forced ", "new program", core::Base64Encode(keys.Sign("new program")));
  auto u = Make(keys.PublicB64());
  EXPECT_TRUE(u->CheckOnBoot(core::Context::Background()));
  // The restart function runs before the installation is reported finished, so after this wait the
  // list can be read without the lock.
  EXPECT_TRUE(u->WaitInstallOutcome(core::Context::Background()));
  EXPECT_EQ(ReadFile(exe), "new program");
  EXPECT_EQ(ReadFile(exe.string() + ".old"), "old program");
  EXPECT_FALSE(fs::exists(exe.string() + ".new"));
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_EQ(restarted.size(), 1u);
  EXPECT_EQ(restarted[0], exe.string());
  EXPECT_EQ(u->Snapshot().status, "ready");
}

TEST_F(UpdaterTest, InstallFailuresLeaveTheExecutableAlone) {
  struct Case {
    const char* name;
    std::string sig_b64;
    std::string key_b64;
    std::string want_error;
  };
  KeyPair other;
  const std::string payload = "new program";
  // The cases fail at different stages: the wrong signature after the complete download, the short
  // one before the download starts, and the bad key before the installation requests anything. The
  // files must end up the same in all three.
  std::vector<Case> cases = {
      {"wrong signature", core::Base64Encode(other.Sign(payload)), keys.PublicB64(), "assinatura do download inválida"},
      {"short signature", core::Base64Encode(std::string(63, 'x')), keys.PublicB64(),
       "baixar assinatura: assinatura com tamanho inesperado (63)"},
      {"bad key", core::Base64Encode(keys.Sign(payload)), "c2hvcnQ=",
       "chave de verificação ausente — build sem ED25519_PUBLIC_KEY"},
  };
  for (const auto& c : cases) {
    // The forced mode makes the boot check start the installation by itself, with no call to
    // Install.
    PublishUpdate("forced", payload, c.sig_b64);
    auto u = Make(c.key_b64);
    // Whether the start is still held when CheckOnBoot returns depends on how fast the install fails: a
    // failed install releases the hold, so either answer is right here.
    (void)u->CheckOnBoot(core::Context::Background());
    EXPECT_FALSE(u->WaitInstallOutcome(core::Context::Background())) << c.name;
    auto v = u->Snapshot();
    EXPECT_EQ(v.status, "error") << c.name;
    EXPECT_EQ(v.error, c.want_error) << c.name;
    EXPECT_TRUE(v.available) << c.name << ": the operator can ask again";
    EXPECT_EQ(ReadFile(exe), "old program") << c.name;
    EXPECT_FALSE(fs::exists(exe.string() + ".new")) << c.name;
    EXPECT_TRUE(restarted.empty()) << c.name;
  }
}

TEST_F(UpdaterTest, DownloadOverTheCapFails) {
  PublishUpdate("manual", std::string(64, 'x'), core::Base64Encode(keys.Sign(std::string(64, 'x'))));
  UpdaterOptions o;
  o.current_version = "2026.12.01";
  o.hub_base_url = "http://hub.test";
  o.public_key_b64 = keys.PublicB64();
  o.source = hub;
  o.restart = [](const std::string&) {};
  o.executable_path = exe.string();
  // The 64-byte payload arrives in chunks of 4: four fit, and the fifth would make 20 bytes and
  // stops the download.
  o.max_download_bytes = 16;
  Updater u(o);
  u.CheckOnBoot(core::Context::Background());
  // Success here only means that the installation was started; its failure shows in the wait
  // below.
  ASSERT_TRUE(u.Install());
  EXPECT_FALSE(u.WaitInstallOutcome(core::Context::Background()));
  EXPECT_TRUE(u.Snapshot().error.starts_with("baixar atualização: download maior que o limite")) << u.Snapshot().error;
  EXPECT_FALSE(fs::exists(exe.string() + ".new"));
}

// Starts from several threads at once (a click racing the background check) must neither run two
// installations nor replace the install thread while another start is joining it.
TEST_F(UpdaterTest, ConcurrentStartsRunOneInstallationAtATime) {
  PublishUpdate("manual", "x", core::Base64Encode(keys.Sign("y")));  // fails fast: bad signature
  auto u = Make(keys.PublicB64());
  u->CheckOnBoot(core::Context::Background());
  std::vector<std::thread> clickers;
  for (int t = 0; t < 4; ++t) {
    clickers.emplace_back([&] {
      // Results are ignored: a call made while an installation runs starts nothing, and one made
      // after it ended starts the next. Every run fails on the signature, so the update stays on
      // offer throughout.
      for (int i = 0; i < 200; ++i) (void)u->Install();
    });
  }
  // With all clickers finished no new start can follow, so the wait below sees the last
  // installation end.
  for (auto& c : clickers) c.join();
  EXPECT_FALSE(u->WaitInstallOutcome(core::Context::Background()));
  EXPECT_EQ(u->Snapshot().error, "assinatura do download inválida");
  EXPECT_EQ(ReadFile(exe), "old program");
}

TEST_F(UpdaterTest, InstallWithoutRestartFunctionIsRefused) {
  // A valid signature and a manual mode leave the missing restart function as the one reason for
  // refusal.
  PublishUpdate("manual", "x", core::Base64Encode(keys.Sign("x")));
  auto u = Make(keys.PublicB64(), /*with_restart=*/false);
  u->CheckOnBoot(core::Context::Background());
  EXPECT_EQ(u->Install().error().message(), "atualização automática indisponível neste binário");
}

TEST_F(UpdaterTest, BackgroundChecksWithFakeClock) {
  core::FakeClock clock;
  UpdaterOptions o;
  o.current_version = "2026.12.01";
  o.hub_base_url = "http://hub.test";
  o.public_key_b64 = keys.PublicB64();
  o.source = hub;
  o.notifier = messages;
  o.executable_path = exe.string();
  o.clock = &clock;
  Updater u(o);
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::jthread bg([&, ctx = ctx] { u.RunBackground(ctx); });
  // The loop must have fixed its deadline and gone to sleep before the clock moves; otherwise it
  // would count 15 minutes from the advanced time and never wake.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  PublishUpdate("manual", "x", core::Base64Encode(keys.Sign("x")));
  // Both the regular check and the client tick fall due here. The regular one goes first and finds
  // the update; the client tick then finds no id source and asks nothing.
  clock.Advance(15min);
  // The check runs on the other thread in real time, so the status is polled for up to about a
  // second (100 times 10ms).
  for (int i = 0; i < 100 && u.Snapshot().status != "available"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(u.Snapshot().status, "available");
  // Ends the loop before the jthread's destructor joins it; without this the join would wait on a
  // clock that no longer moves.
  cancel();
}

TEST_F(UpdaterTest, WithoutAHubNothingIsAskedAndItIsSaidOnce) {
  testsupport::LogCapture capture;
  core::FakeClock clock;
  UpdaterOptions o;
  o.current_version = "2026.12.01";
  o.hub_base_url = "";
  o.public_key_b64 = keys.PublicB64();
  o.source = hub;
  o.notifier = messages;
  o.executable_path = exe.string();
  o.clock = &clock;
  Updater u(o);
  EXPECT_FALSE(u.CheckOnBoot(core::Context::Background()));
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  std::jthread bg([&, ctx = ctx] { u.RunBackground(ctx); });
  // This returns only if the loop ends by itself, since neither the context is cancelled nor the
  // clock advanced before it.
  bg.join();  // nothing to wait for: the background check ends at once
  cancel();
  EXPECT_TRUE(hub->requests.empty());
  EXPECT_EQ(u.Snapshot().status, "idle");
  EXPECT_TRUE(u.Snapshot().last_checked.empty());
  EXPECT_FALSE(capture.log.Contains("falha ao checar atualização"));
  auto lines = capture.log.FindAll("UPDATE_DISABLED");
  // Both the boot check and the background run found no hub, yet there is one line.
  ASSERT_EQ(lines.size(), 1u) << capture.log.Text();
  EXPECT_EQ(nlohmann::json::parse(lines[0])["level"], "INFO");
}

}  // namespace
}  // namespace quintaro::app
