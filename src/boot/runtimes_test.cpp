/*
 * Checks the slot order, the routing of reconcile codes and the loaders' fallback without a
 * database or a running backend. Journal runtimes record each call as a line of text, and a log
 * capture shows which warnings were written. Taking the journal also empties it, so each
 * comparison sees only the calls made since the previous one.
 */
#include "boot/runtimes.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/captured_log_writer.hpp"
#include "support/journal_runtime.hpp"

namespace quintaro::boot {
namespace {

using namespace std::chrono_literals;

using testsupport::JournalRuntime;

TEST(Runtimes, OrderAndReconcilerRouting) {
  auto j = std::make_shared<JournalRuntime::Journal>();
  Runtimes rt;
  rt.od = std::make_shared<JournalRuntime>("od", j);
  rt.ifood = std::make_shared<JournalRuntime>("ifood", j);
  rt.dd = std::make_shared<JournalRuntime>("dd", j);
  // aa, af and dm are not built: skipped, and their codes answer success.
  rt.Bootstrap(core::Context::Background());
  EXPECT_EQ(j->Take(), (std::vector<std::string>{"od bootstrap", "ifood bootstrap", "dd bootstrap"}));
  rt.CloseAndWait(1s);
  EXPECT_EQ(j->Take(), (std::vector<std::string>{"od close", "ifood close", "dd close", "od wait", "ifood wait",
                                                 "dd wait"}));

  // The reconciler copies the slots but shares the runtimes in them, so the failure switched on
  // through rt.dd further down also reaches it.
  AccountReconciler rec(rt);
  auto ctx = core::WithTimeout(core::Context::Background(), 5s).first;
  struct Case {
    std::string code, want;
  };
  // An empty want means that no runtime was called at all, yet the call must succeed. The entry "
  // DD" keeps its leading space, hence the two spaces in the journal line it expects.
  for (const auto& c : std::vector<Case>{{"IF", "ifood reconcile IF"},
                                         {"if", "od reconcile if"},
                                         {"KT", "od reconcile KT"},
                                         {" DD", "od reconcile  DD"},
                                         {"DD", "dd reconcile DD"},
                                         {"AA", ""},
                                         {"DM", ""},
                                         {"AF", ""}}) {
    EXPECT_TRUE(rec.Reconcile(ctx, c.code)) << c.code;
    auto lines = j->Take();
    EXPECT_EQ(lines, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want}) << c.code;
  }
  // A runtime's own failure does come back to the caller, unlike an empty slot, which counts as
  // success.
  static_cast<JournalRuntime&>(*rt.dd).fail = true;
  auto r = rec.Reconcile(ctx, "DD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "recusado");
}

TEST(Runtimes, PanelReconcileHasItsOwnDeadlineAndSwallowsFailures) {
  testsupport::LogCapture cap;
  auto j = std::make_shared<JournalRuntime::Journal>();
  auto od = std::make_shared<JournalRuntime>("od", j);
  auto ifood = std::make_shared<JournalRuntime>("ifood", j);
  ReconcileAfterSettings(od, "od", "TD");
  EXPECT_EQ(j->Take(), (std::vector<std::string>{"od reconcile TD"}));
  EXPECT_FALSE(cap.log.Contains("reconcile pós-settings"));

  // Both runtimes now refuse, and the calls still return normally: the failure shows only in the
  // log. The null runtime is skipped before anything is called.
  od->fail = ifood->fail = true;
  ReconcileAfterSettings(od, "od", "KT");
  ReconcileAfterSettings(ifood, "ifood", "IF");
  ReconcileAfterSettings(nullptr, "aa", "AA");
  auto od_line = cap.log.FindJson("msg", "od: reconcile pós-settings");
  ASSERT_TRUE(od_line);
  EXPECT_EQ((*od_line)["platform"], "KT");
  EXPECT_EQ((*od_line)["err"], "recusado");
  auto if_line = cap.log.FindJson("msg", "ifood: reconcile pós-settings");
  ASSERT_TRUE(if_line);
  // Only the "od" warning names a platform; for the other families the field must be absent, not
  // empty.
  EXPECT_FALSE(if_line->contains("platform"));
}

// The wrapper reads exactly these two member names from a record, so a plain int can serve as the
// configuration.
struct Row {
  std::string IDConta;
  int Cfg;
};

TEST(Runtimes, LoaderFallsBackOnlyOnAFirstFailedRead) {
  testsupport::LogCapture cap;
  // Both are captured by reference, so the test can switch the outcome between calls and count how
  // often the loader really read.
  bool fail = true;
  int reads = 0;
  // Any executor will do: the read function below never touches it.
  class NoDB final : public mysql::Executor {
   public:
    core::Result<mysql::ExecResult> ExecArgs(const core::Context&, std::string_view, const mysql::Args&) override {
      return core::Fail("no");
    }
    core::Result<mysql::Rows> QueryArgs(const core::Context&, std::string_view, const mysql::Args&) override {
      return core::Fail("no");
    }
  };
  auto loader = FallbackLoader<int, Row>(
      std::make_shared<NoDB>(), "ifood", false,
      [&](const core::Context&, mysql::Executor&, std::string_view, const int& base) -> core::Result<std::vector<Row>> {
        ++reads;
        if (fail) return core::Fail("tabela ausente");
        return std::vector<Row>{{"loja1", base + 1}, {"loja2", base + 2}};
      });
  auto ctx = core::Context::Background();

  auto first = loader(ctx, "IF", 7);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].IDConta, "default");
  EXPECT_EQ((*first)[0].Config, 7);
  auto line = cap.log.FindJson("msg", "ifood: carregar contas — usando conta default");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["err"], "tabela ausente");

  // Emptied so that the check below sees only the second call, which must return its error without
  // a warning.
  cap.log.Clear();
  auto later = loader(ctx, "IF", 7);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "tabela ausente");
  EXPECT_FALSE(cap.log.Contains("usando conta default"));

  // Another code of the same loader has its own first read.
  EXPECT_TRUE(loader(ctx, "XX", 1));

  // An earlier failure does not stick: the next read that succeeds gives the stored accounts in
  // place of "default".
  fail = false;
  auto ok = loader(ctx, "IF", 7);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].IDConta, "loja2");
  // The base of 7 reached the read function, which added 2 for the second account.
  EXPECT_EQ((*ok)[1].Config, 9);
  // Three reads for "IF" and one for "XX": the loader asks again on each call and caches nothing.
  EXPECT_EQ(reads, 4);
}

TEST(Runtimes, WithoutADatabaseEveryLoaderGivesDefaultSilently) {
  testsupport::LogCapture cap;
  auto ctx = core::Context::Background();
  config::IFoodConfig base;
  // A recognisable value, to show that the default account carries the base configuration it was
  // given.
  base.BaseURL = "http://127.0.0.1:1";
  for (int i = 0; i < 2; ++i) {
    auto r = IFoodLoader(nullptr)(ctx, "IF", base);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].IDConta, "default");
    EXPECT_EQ((*r)[0].Config.BaseURL, base.BaseURL);
  }
  auto od = ODLoader(nullptr)(ctx, "KT", config::ODPlatformConfig{});
  ASSERT_TRUE(od);
  EXPECT_EQ(od->size(), 1u);
  // A missing pool is a normal way to run, so it logs nothing, whereas a failed first read warns.
  EXPECT_EQ(cap.log.Count(), 0u);
}

}  // namespace
}  // namespace quintaro::boot
