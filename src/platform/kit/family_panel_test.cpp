// What every fixed-code family's settings panel takes from the kit: the refusals before anything is
// written, the save of the switch alone and how a failed write reads.
#include "platform/kit/family_panel.hpp"

#include <gtest/gtest.h>

#include "ports/errors.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::kit {
namespace {

// The two fields hasAppCredentials reads are enough: loginView, which needs more, is a member of a
// template and is not instantiated unless used.
struct Cfg {
  std::string ClientID, ClientSecret;
};

struct FakeClient {
  bool active = true;
  void SetActive(bool a) { active = a; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual core::Result<void> SetActive(const core::Context&, bool active) {
    // Recorded before the refusal is looked at, so flags counts attempted writes, the refused ones
    // included.
    flags.push_back(active);
    if (refusal) return core::Fail(*refusal);
    return {};
  }
  std::vector<bool> flags;
  std::optional<core::Error> refusal;
};

class Panel final : public FamilyPanel<FakeClient, Cfg, Writer> {
 public:
  Panel(PanelLog log, std::optional<Cfg> cfg, Resolve resolve, std::shared_ptr<Writer> store)
      : FamilyPanel(log, std::move(cfg), std::move(resolve), std::move(store)) {}
  using FamilyPanel::hasAppCredentials;
  std::string PlatformCode() const override { return "XX"; }
  std::string DisplayName() const override { return "X"; }
  core::Result<core::OrderedJson> Get(const core::Context&) override { return core::OrderedJson::object(); }
  core::Result<void> Put(const core::Context& ctx, std::string_view raw) override {
    // decode comes first, so a panel without a store or a configuration returns here before
    // saveSwitch can dereference store_.
    auto body = decode(raw, {"login"});
    if (!body) return std::unexpected(body.error());
    if (body->SwitchOnly()) return saveSwitch(ctx, client(), *body->active, &Writer::SetActive);
    reconcile();
    return {};
  }
};

constexpr PanelLog kLog{"xx", "falha ao gravar configurações do X", "XX_SETTINGS_SAVE_FAIL"};

// The lambdas capture this and read live at call time: a test may clear live after construction,
// but a Rig must stay where it was built. store is declared before panel because panel's
// initializer copies it.
struct Rig {
  std::shared_ptr<Writer> store = std::make_shared<Writer>();
  std::shared_ptr<FakeClient> live = std::make_shared<FakeClient>();
  int reconciles = 0;
  Panel panel{kLog, Cfg{"cid", "secret"}, [this] { return live; }, store};
  Rig() { panel.WithReconcile([this] { ++reconciles; }); }
};

TEST(FamilyPanel, TheSwitchAloneIsStoredTakenByTheLiveClientAndReconciled) {
  Rig r;
  // The blank login does not count as a change: the body still takes the switch-only path, the one
  // path of Put that writes a flag.
  ASSERT_TRUE(r.panel.Put(core::Context::Background(), R"({"active":false,"login":" "})"));
  EXPECT_EQ(r.store->flags, std::vector<bool>{false});
  EXPECT_FALSE(r.live->active);
  EXPECT_EQ(r.reconciles, 1);

  // Without a running account the flag is stored and the accounts reconciled all the same.
  r.live = nullptr;
  ASSERT_TRUE(r.panel.Put(core::Context::Background(), R"({"active":true})"));
  EXPECT_EQ(r.store->flags, (std::vector<bool>{false, true}));
  EXPECT_EQ(r.reconciles, 2);
}

TEST(FamilyPanel, FailedWritesAndRefusals) {
  testsupport::LogCapture cap;
  Rig r;
  r.store->refusal = core::Error("Lost connection to server during query");
  auto failed = r.panel.Put(core::Context::Background(), R"({"active":false})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), ports::kSettingsSaveFailed);
  // saveSwitch returns on the failed write before it reaches SetActive or the reconcile, so the
  // live client keeps its old state.
  EXPECT_TRUE(r.live->active);
  EXPECT_EQ(r.reconciles, 0);
  auto line = cap.log.FindJson("code", "XX_SETTINGS_SAVE_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "falha ao gravar configurações do X");
  EXPECT_EQ((*line)["component"], "xx");
  EXPECT_NE((*line)["err"].get<std::string>().find("Lost connection"), std::string::npos);

  // A value the store will not take is the operator's to read.
  r.store->refusal = ports::SettingRefused("o campo \"login\" passa do limite de 150 caracteres");
  auto refused = r.panel.Put(core::Context::Background(), R"({"active":false})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "o campo \"login\" passa do limite de 150 caracteres");

  // Without a database or a configuration nothing is taken.
  Panel no_cfg(kLog, std::nullopt, nullptr, r.store), no_db(kLog, Cfg{}, nullptr, nullptr);
  // no_cfg shares the Rig's store, so a write that slipped past the refusal would show up in the
  // flag count below.
  for (Panel* p : {&no_cfg, &no_db}) {
    auto none = p->Put(core::Context::Background(), R"({"active":true})");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "banco não configurado");
  }
  // Both come from the two refused writes above; the two panels added none.
  EXPECT_EQ(r.store->flags.size(), 2u);
}

TEST(FamilyPanel, ApplicationCredentialsFromTheLiveClientElseTheConfiguration) {
  Rig r;
  // With no live client the empty snapshot is ignored and the panel's own cid and secret answer.
  EXPECT_TRUE(r.panel.hasAppCredentials(nullptr, Cfg{}));
  // A live client's snapshot decides alone: its empty secret gives false even though the
  // configuration holds both values.
  EXPECT_FALSE(r.panel.hasAppCredentials(r.live, Cfg{"cid", ""}));
  EXPECT_TRUE(r.panel.hasAppCredentials(r.live, Cfg{"c", "s"}));
  Panel bare(kLog, std::nullopt, nullptr, nullptr);
  // Neither source exists here, so the complete snapshot passed in counts for nothing.
  EXPECT_FALSE(bare.hasAppCredentials(nullptr, Cfg{"c", "s"}));
}

}  // namespace
}  // namespace quintaro::kit
