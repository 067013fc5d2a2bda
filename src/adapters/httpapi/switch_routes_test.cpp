/*
 * Drives the switch routes through the full router, first with no stores and then with all four
 * backed by one object over a Setup.ini in a temporary folder. Both setups walk the same table of
 * cases, which holds what differs between switches: path, default, file key and log code. The
 * fixture builds a new folder, setup and router for each test, but within a test the cases share
 * them, so a value written for one switch stays while the next is tried.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "adapters/httpapi/routes_test_util.hpp"
#include "boot/setup_switches.hpp"
#include "config/setup.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::httpapi {
namespace {

using testing::BodyJSON;
using testing::CallV1;
using testing::kTestKey;
using testing::LogCapture;

struct SwitchCase {
  const char* path;
  bool fallback;
  const char* ini_key;
  const char* fail_code;
};
constexpr SwitchCase kSwitches[] = {
    {"/v1/settings/auto-accept", true, "AceitarAutomatico", "AUTO_ACCEPT_PERSIST_FAIL"},
    {"/v1/settings/alarm-sound", true, "AlarmeSonoro", "ALARM_SOUND_PERSIST_FAIL"},
    {"/v1/settings/scheduling-routing", false, "RotearAgendamento", "SCHED_ROUTING_PERSIST_FAIL"},
    {"/v1/settings/customer-order-count", false, "ExibirPedidosNaLoja", "ORDER_COUNT_PERSIST_FAIL"},
};

core::Json Enabled(bool v) { return core::Json{{"enabled", v}}; }

TEST(SwitchRoutes, WithoutStoresGetTheDefaultAndPutEchoes) {
  Deps d;
  d.Cfg.APIStaticKey = std::string(kTestKey);
  auto h = NewRouter(d);
  for (const auto& s : kSwitches) {
    // The key is left out once per path to show that these routes sit behind the key check.
    EXPECT_EQ(CallV1(h, "GET", s.path, {}, /*with_key=*/false).Status(), 401) << s.path;
    auto get = CallV1(h, "GET", s.path);
    EXPECT_EQ(get.Status(), 200) << s.path;
    EXPECT_EQ(BodyJSON(get), Enabled(s.fallback)) << s.path;
    auto put = CallV1(h, "PUT", s.path, R"({"enabled":true})");
    EXPECT_EQ(BodyJSON(put), Enabled(true)) << s.path;
    // The earlier PUT left no trace: scheduling-routing was sent true and still reads false.
    EXPECT_EQ(BodyJSON(CallV1(h, "GET", s.path)), Enabled(s.fallback)) << s.path;
  }
}

class SwitchRoutesSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = config::LoadSetupFrom((dir_ / "Setup.ini").string());
    // One object fills all four store pointers, so a setter wired to the wrong route would show up
    // as the wrong key in the file.
    auto switches = std::make_shared<boot::SetupSwitches>(setup_);
    Deps d;
    d.Cfg.APIStaticKey = std::string(kTestKey);
    d.AutoAccept = switches;
    d.AlarmSound = switches;
    d.SchedRouting = switches;
    d.OrderCount = switches;
    h_ = NewRouter(d);
  }
  std::string ini() { return testsupport::ReadFile(dir_ / "Setup.ini"); }

  // Declared first and therefore destroyed last, after the setup and the handler that work on a
  // file inside it.
  testsupport::TempDir dir_;
  std::shared_ptr<config::Setup> setup_;
  Handler h_;
};

TEST_F(SwitchRoutesSetup, PutReachesSetupIniAndBadBodiesChangeNothing) {
  for (const auto& s : kSwitches) {
    const bool flipped = !s.fallback;
    // Each body also covers a decoding edge: text after the first JSON value is ignored, and an
    // object without the field counts as false. So scheduling-routing goes from false to true, and
    // auto-accept from true to false.
    auto put = CallV1(h_, "PUT", s.path, flipped ? R"({"enabled":true} trailing)" : "{}");
    EXPECT_EQ(put.Status(), 200) << s.path;
    EXPECT_EQ(BodyJSON(put), Enabled(flipped)) << s.path;
    EXPECT_EQ(BodyJSON(CallV1(h_, "GET", s.path)), Enabled(flipped)) << s.path;
    EXPECT_NE(ini().find(std::string(s.ini_key) + "=" + (flipped ? "SIM" : "NAO")), std::string::npos) << ini();

    for (const char* bad : {R"({"enabled":"true"})", "", "not json", "[true]"}) {
      auto w = CallV1(h_, "PUT", s.path, bad);
      EXPECT_EQ(w.Status(), 400) << s.path << " " << bad;
      EXPECT_EQ(BodyJSON(w)["error"], "JSON inválido") << s.path << " " << bad;
    }
    // Still the flipped value, so none of the four rejected bodies reached the store.
    EXPECT_EQ(BodyJSON(CallV1(h_, "GET", s.path)), Enabled(flipped)) << s.path;
  }
}

TEST_F(SwitchRoutesSetup, UnwritableFileStillAnswersTheNewValue) {
  // A folder where the file should be makes every write fail.
  std::filesystem::remove(dir_ / "Setup.ini");
  std::filesystem::create_directory(dir_ / "Setup.ini");
  for (const auto& s : kSwitches) {
    // A new capture for each switch keeps the count below at one warning per failed write.
    LogCapture cap;
    const bool flipped = !s.fallback;
    auto put = CallV1(h_, "PUT", s.path, flipped ? R"({"enabled":true})" : R"({"enabled":false})");
    EXPECT_EQ(put.Status(), 200) << s.path;
    EXPECT_EQ(BodyJSON(put), Enabled(flipped)) << s.path;
    EXPECT_EQ(BodyJSON(CallV1(h_, "GET", s.path)), Enabled(flipped)) << s.path;
    auto warns = cap.log.FindAll(s.fail_code);
    ASSERT_EQ(warns.size(), 1u) << s.path;
    auto line = core::Json::parse(warns[0]);
    EXPECT_EQ(line["level"], "WARN");
    EXPECT_EQ(line["component"], "httpapi");
  }
}

}  // namespace
}  // namespace quintaro::httpapi
