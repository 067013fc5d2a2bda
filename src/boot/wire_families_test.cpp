#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "boot/run.hpp"
#include "boot/run_test_util.hpp"
#include "boot/wire_families.hpp"
#include "core/json.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;
using testing::RunEnv;

// The "contas reconciliadas" lines of the log, by platform code.
std::map<std::string, core::Json> ReconciledLines(const std::string& text) {
  std::map<std::string, core::Json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto j = core::Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("msg", "") == "contas reconciliadas") out[j.value("platform", "")] = j;
  }
  return out;
}

TEST(WireFamilies, WithoutADatabaseAnotaAiAiqFomeDeliveryDiretoAndDeliveryMuchRunTheirDefaultAccount) {
  RunEnv env;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  core::Result<void> result = core::Fail("not run");
  DBOpener no_pool = [](const std::string&) { return core::Result<std::shared_ptr<mysql::Pool>>(nullptr); };
  std::thread backend([&, ctx = ctx] { result = boot::Run(ctx, RunOptions{.open_db = no_pool}); });

  // Delivery Much is bootstrapped last.
  std::map<std::string, core::Json> seen;
  for (int i = 0; i < 1000 && !seen.contains("DM"); ++i) {
    std::this_thread::sleep_for(10ms);
    // The log folder comes with the logger, a little after the start.
    if (std::filesystem::exists(env.dir / "logs")) seen = ReconciledLines(env.LogText());
  }
  cancel();
  backend.join();
  EXPECT_TRUE(result) << (result ? "" : result.error().message());

  for (const auto& [code, component] : std::map<std::string, std::string>{
           {"AA", "anotaairuntime"},
           {"AF", "aiqfomeruntime"},
           {"DD", "deliverydiretoruntime"},
           {"DM", "deliverymuchruntime"}}) {
    ASSERT_TRUE(seen.contains(code)) << code << "\n" << env.LogText();
    EXPECT_EQ(seen[code]["component"], component) << seen[code].dump();
    EXPECT_EQ(seen[code]["ativas"], 1) << seen[code].dump();
    EXPECT_EQ(seen[code]["novas"], 1) << seen[code].dump();
  }
}

TEST(WireFamilies, TheAnotaAiTokenCacheLiesBesideSetupIniAndTheBasesAreTheEnvironmentsSections) {
  struct Case {
    std::string setup_path, cache_dir;
  };
  for (const auto& c : std::vector<Case>{{"/srv/quintaro/Setup.ini", "/srv/quintaro"},
                                         {"conf/Setup.ini", "conf"},
                                         {"Setup.ini", "."}}) {
    SCOPED_TRACE(c.setup_path);
    config::Config cfg;
    cfg.AnotaAi.Token = "env-aa";
    cfg.AiqFome.Username = "env-af";
    cfg.DeliveryDireto.Username = "env-dd";
    cfg.DeliveryMuch.Username = "env-dm";
    const FamilyBases bases = TakeFamilyBases(cfg, c.setup_path);
    // The shared record carries the folder too: the Anota AI panel hands its section to the live client.
    EXPECT_EQ(cfg.AnotaAi.TokenCacheDir, c.cache_dir);
    EXPECT_EQ(bases.AnotaAi.TokenCacheDir, c.cache_dir);
    // What the start-up merges into the shared record afterwards stays out of the runtimes' bases.
    cfg.AnotaAi.Token = "stored-aa";
    cfg.AiqFome.Username = "stored-af";
    cfg.DeliveryDireto.Username = "stored-dd";
    cfg.DeliveryMuch.Username = "stored-dm";
    EXPECT_EQ(bases.AnotaAi.Token, "env-aa");
    EXPECT_EQ(bases.AiqFome.Username, "env-af");
    EXPECT_EQ(bases.DeliveryDireto.Username, "env-dd");
    EXPECT_EQ(bases.DeliveryMuch.Username, "env-dm");
  }
}

}  // namespace
}  // namespace quintaro::boot
