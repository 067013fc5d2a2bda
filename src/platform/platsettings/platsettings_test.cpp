/*
 * Checks the settings registry against the platform catalogue, and the health tracker's log lines
 * and per-platform sums. Panels are stubs that carry just a code. The tracker tests move a fake
 * clock by hand, so ages and down times come out as exact numbers, and they read the log through
 * LogCapture. Steps within a test build on the records left by earlier ones.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/clock.hpp"
#include "logging/json_handler.hpp"
#include "logging/logger.hpp"
#include "platform/platsettings/health_tracker.hpp"
#include "platform/platsettings/registry.hpp"
#include "support/captured_log.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::platsettings {
namespace {

using namespace std::chrono_literals;

using testsupport::LogCapture;

// Reports its code exactly as given, blanks and case included, so that normalising is left to the
// registry.
class Panel : public Admin {
 public:
  explicit Panel(std::string code) : code_(std::move(code)) {}
  std::string PlatformCode() const override { return code_; }
  std::string DisplayName() const override { return code_; }
  core::Result<core::OrderedJson> Get(const core::Context&) override { return core::OrderedJson::object(); }
  core::Result<void> Put(const core::Context&, std::string_view) override { return {}; }

 private:
  std::string code_;
};

TEST(Registry, FilesByNormalisedCodeAndListsTheCatalogue) {
  Registry r;
  auto mcai = std::make_shared<Panel>(" mcai ");
  r.Register(mcai);
  r.Register(std::make_shared<Panel>("IF"));
  r.Register(std::make_shared<Panel>("af"));
  // " mcai " was filed as "MCAI", and the lookup normalises its argument the same way.
  EXPECT_EQ(r.Get("mcai"), mcai);
  EXPECT_EQ(r.Get("XX"), nullptr);
  EXPECT_EQ(r.RegisteredCodes(), (std::vector<std::string>{"AF", "IF", "MCAI"}));

  auto list = r.ListWithCatalog();
  ASSERT_EQ(list.size(), 19u);
  // IF comes first although AF sorts before it: the list keeps the catalogue's order, not the byte
  // order of the codes.
  EXPECT_EQ(list.front().Code, "IF");
  EXPECT_EQ(list.back().Code, "ZS");
  for (const auto& e : list) {
    EXPECT_EQ(e.SettingsAvailable, e.Code == "IF" || e.Code == "AF" || e.Code == "MCAI") << e.Code;
    EXPECT_FALSE(e.Active);
  }
  auto j = ToJSON(list.front());
  // An ordered JSON object keeps insertion order, so the first key can be checked.
  EXPECT_EQ(j.begin().key(), "code");
  EXPECT_TRUE(j.contains("settings_available"));
}

TEST(HealthTracker, LogsTransitionsOnce) {
  LogCapture cap;
  core::FakeClock clock;
  PlatformHealthTracker t(clock);
  // An empty account is filed as "default", which is why the next call hits the same record.
  t.MarkAccountError("IF", "", "timeout");
  t.MarkAccountError("IF", "default", "timeout again");  // same record, already failing: silent
  auto down = cap.log.FindAll("conta parou de responder");
  ASSERT_EQ(down.size(), 1u);
  auto first = cap.log.FindJson("code", "PLATFORM_HEALTH_DOWN");
  // Without an earlier success there is no age to report, so it is 0.
  EXPECT_EQ((*first)["last_ok_age_s"], 0);
  EXPECT_EQ((*first)["idconta"], "default");
  EXPECT_EQ((*first)["component"], "platform_health");

  clock.Advance(30s);
  t.MarkAccountAlive("IF", "");
  auto up = cap.log.FindJson("code", "PLATFORM_HEALTH_RECOVERED");
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)["down_s"], 0);  // never succeeded before

  cap.log.Clear();
  clock.Advance(200s);
  t.MarkAccountError("IF", "", "boom");
  // The last success was 200 s ago, when the clock stood at 30 s.
  EXPECT_EQ((*cap.log.FindJson("code", "PLATFORM_HEALTH_DOWN"))["last_ok_age_s"], 200);
  t.MarkAccountAlive("IF", "");
  // Recovery comes at the same instant as the error, yet down_s is 200, because it counts from the
  // last success.
  EXPECT_EQ((*cap.log.FindJson("code", "PLATFORM_HEALTH_RECOVERED"))["down_s"], 200);

  cap.log.Clear();
  // A blank platform is ignored by all three calls: no line is logged and no record appears.
  t.MarkAccountAlive("", "x");
  t.MarkAccountError("  ", "x", "e");
  t.ForgetAccount("", "x");
  EXPECT_EQ(cap.log.Count(), 0u);
  EXPECT_FALSE(t.LookupAccount("", "x"));
  ASSERT_TRUE(t.LookupAccount("IF", "default"));
  EXPECT_EQ(t.LookupAccount("IF", "")->LastErrMsg, "boom");
}

TEST(HealthTracker, AggregatesPerPlatform) {
  core::FakeClock clock;
  PlatformHealthTracker t(clock);
  // Aggregates anew on each call, so every check sees the tracker's current state.
  auto find = [&](std::string_view p) -> std::optional<PlatformStatus> {
    for (auto& s : t.AggregateByPlatform()) {
      if (s.Platform == p) return s;
    }
    return std::nullopt;
  };
  t.MarkAccountAlive("AA", "loja1");
  // Taken before the clock moves on, to show that LastSeen is loja1's success and not the time of
  // loja2's error.
  auto seen = clock.Now();
  clock.Advance(5s);
  t.MarkAccountError("AA", "loja2", "401");
  auto aa = find("AA");
  ASSERT_TRUE(aa);
  EXPECT_EQ(aa->State, "degraded");
  EXPECT_EQ(aa->LastSeen, seen);
  EXPECT_EQ(aa->LastErr, "401");

  // With the failing account gone, its message must disappear from the sum as well.
  t.ForgetAccount("AA", "loja2");
  EXPECT_EQ(find("AA")->State, "ok");
  EXPECT_EQ(find("AA")->LastErr, "");

  t.MarkAccountError("DD", "", "down");
  EXPECT_EQ(find("DD")->State, "error");
  // DD has not answered yet, so its last-seen time stays zero.
  EXPECT_EQ(find("DD")->LastSeen, core::SysTime{});

  t.ForgetAccount("AA", "loja1");
  t.ForgetAccount("DD", "");
  // Forgetting a platform's last account also drops its poll time, or AA would still be listed
  // here.
  EXPECT_TRUE(t.AggregateByPlatform().empty());
}

}  // namespace
}  // namespace quintaro::platsettings
