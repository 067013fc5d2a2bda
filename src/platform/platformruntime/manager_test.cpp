/*
 * Drives Manager through its public calls, with a loader and drivers kept in the fixture, and
 * checks the provider registry, the clients, the log lines and the number of running workers. A
 * test fills accounts_ and calls Reconcile or Bootstrap, and the manager calls back into load()
 * and the driver's functions. Numbers drawn from gen_ end up in the provider tags, so a tag such
 * as a/2 tells whether a client was kept or built again. Worker tasks run beside the test thread,
 * which is why their count is polled.
 */
#include "platform/platformruntime/manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "support/captured_log_writer.hpp"
#include "support/fake_provider.hpp"

namespace quintaro::platformruntime {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeProvider;

struct Cfg {
  std::string v;
};
struct Client {
  std::string id;
  std::string cfg;
  int creds = 0;
  int gen = 0;
};

class FakeWorker final : public Worker {
 public:
  explicit FakeWorker(bool hang) : hang_(hang) {}
  void RunIngestLoop(const core::Context& ctx) override {
    // Counted before the loop, with ended counted after it, so started minus ended is 1 while the
    // task is inside.
    ++started;
    // A hanging worker ignores ctx: it leaves when release is set, or after about 30 s (6000
    // sleeps of 5 ms).
    if (hang_) {
      // Bounded, so a test that fails before releasing it still ends.
      for (int i = 0; i < 6000 && !release; ++i) std::this_thread::sleep_for(5ms);
    } else {
      ctx.Wait();
    }
    ++ended;
  }
  // Written by the worker's task while the test thread reads them, hence atomic.
  std::atomic<int> started{0}, ended{0};
  std::atomic<bool> release{false};

 private:
  bool hang_;
};

class ManagerTest : public ::testing::Test {
 protected:
  using M = Manager<Cfg, Client>;
  ManagerTest() {
    auto [p, c] = core::WithCancel(core::Context::Background());
    parent_ = p;
    cancelParent_ = c;
    mgr_ = std::make_shared<M>(parent_, reg_, [this](const core::Context&, std::string_view code, const Cfg& base) {
      return load(code, base);
    }, "ifoodruntime");
    // IF is added before AA; the bootstrap test relies on IF being loaded first.
    mgr_->AddPlatform("IF", Cfg{"base-if"}, driver("IF"));
    mgr_->AddPlatform("AA", Cfg{"base-aa"}, driver("AA"));
  }
  // The driver and loader lambdas capture this, so worker tasks are brought to an end before the
  // members go away. Cancelling ends the normal workers; release ends the hanging ones, which
  // don't look at the context.
  ~ManagerTest() override {
    cancelParent_();
    for (auto& w : workers_) w->release = true;
    mgr_->Wait(5s);
  }

  // The call is counted first, then the hook runs, then the error is looked at, so a hook can set
  // loadErr_ or close the manager during the very same load. A code without accounts yields an
  // empty list, which is a success. Base "base-if" and id "a" give the config "base-if:a".
  core::Result<std::vector<AccountCfg<Cfg>>> load(std::string_view code, const Cfg& base) {
    ++loads_;
    if (onLoad_) onLoad_();
    if (loadErr_) return std::unexpected(*loadErr_);
    std::vector<AccountCfg<Cfg>> out;
    for (const auto& id : accounts_[std::string(code)]) out.push_back({id, Cfg{base.v + ":" + id}});
    return out;
  }

  M::DriverT driver(std::string code) {
    M::DriverT d;
    // gen_ is shared by both codes and grows with each client built, so a client created again for
    // the same id gets a new number. The provider's tag carries it: id "a" as the second client
    // gives "a/2".
    d.NewClient = [this](std::string_view id, const Cfg& c) {
      return std::make_shared<Client>(Client{std::string(id), c.v, 0, ++gen_});
    };
    d.NewProvider = [code](const std::shared_ptr<Client>& c) {
      return std::make_shared<FakeProvider>(code, c->id + "/" + std::to_string(c->gen));
    };
    // The return type is spelled out because the two returns differ: nullptr for an account
    // without a worker, a FakeWorker otherwise.
    d.NewWorker = [this](const std::shared_ptr<Client>&, std::string_view) -> WorkerPtr {
      if (!withWorkers_) return nullptr;
      auto w = std::make_shared<FakeWorker>(hang_);
      workers_.push_back(w);
      return w;
    };
    // Changes the existing client in place and counts the call, so a test can tell an update from
    // a rebuild.
    d.SetCreds = [](const std::shared_ptr<Client>& c, const Cfg& cfg) {
      c->cfg = cfg.v;
      ++c->creds;
    };
    d.ForgetAccount = [this](std::string_view code, std::string_view id) {
      forgotten_.push_back(std::string(code) + " " + std::string(id));
    };
    return d;
  }

  // The cast holds because the drivers here build nothing but FakeProvider.
  std::string tag(const ports::MarketplaceProviderPtr& p) {
    return p ? static_cast<FakeProvider&>(*p).Tag() : "none";
  }
  // Sums over every worker created so far; one that has ended adds 1 - 1 = 0, so stopped workers
  // can stay in the list.
  int running() {
    int n = 0;
    for (auto& w : workers_) n += w->started - w->ended;
    return n;
  }
  // Polls for up to about 2 s (400 sleeps of 5 ms), since tasks start and end on their own time.
  bool waitRunning(int n) {
    for (int i = 0; i < 400 && running() != n; ++i) std::this_thread::sleep_for(5ms);
    return running() == n;
  }

  core::Context parent_ = core::Context::Background();
  core::Context::CancelFunc cancelParent_;
  std::shared_ptr<platform::Registry> reg_ = platform::NewRegistry();
  std::shared_ptr<M> mgr_;
  std::map<std::string, std::vector<std::string>> accounts_;
  std::optional<core::Error> loadErr_;
  std::function<void()> onLoad_;
  int loads_ = 0;
  int gen_ = 0;
  bool withWorkers_ = true;
  bool hang_ = false;
  std::vector<std::shared_ptr<FakeWorker>> workers_;
  std::vector<std::string> forgotten_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(ManagerTest, ReconcileTable) {
  testsupport::LogCapture cap;
  // AA's account takes generation 1, so IF's first clients get 2 and 3.
  accounts_["AA"] = {"x"};
  ASSERT_TRUE(mgr_->Reconcile(ctx_, "AA"));

  struct Case {
    std::string name;
    std::vector<std::string> loaded;
    std::string want_default;          // tag of the registry's default provider for IF
    std::vector<std::string> lookups;  // account -> tag via GetByAccount, "id=tag"
    int want_running;                  // workers running, AA's one included
    std::string want_log;              // level ativas novas removidas atualizadas
  };
  // The cases build on each other, so their order matters. In "duplicates and case", " b" and "b "
  // trim to one kept account, while "c" and "C" are two new ones (4 and 5) and "a" is removed: 3
  // active, 2 new, 1 removed, 1 updated. Looking up "a" then falls back to the default, b/3. In
  // "back again", "a" returns as a/6, not a/2, because its old client was dropped.
  const std::vector<Case> cases = {
      {"new", {"a", "b"}, "a/2", {"a=a/2", "b=b/3"}, 3, "INFO 2 2 0 0"},
      {"kept", {"a", "b"}, "a/2", {"a=a/2", "b=b/3"}, 3, "DEBUG 2 - - 2"},
      {"reordered", {"b", "a"}, "b/3", {"a=a/2", "b=b/3"}, 3, "DEBUG 2 - - 2"},
      {"duplicates and case", {" b", "b ", "c", "C"}, "b/3", {"a=b/3", "b=b/3", "c=c/4", "C=C/5"}, 4,
       "INFO 3 2 1 1"},
      {"empty", {}, "none", {"b=none", "c=none"}, 1, "INFO 0 0 3 0"},
      {"back again", {"a"}, "a/6", {"a=a/6"}, 2, "INFO 1 1 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so the line found below belongs to this Reconcile.
    cap.log.Clear();
    accounts_["IF"] = c.loaded;
    ASSERT_TRUE(mgr_->Reconcile(ctx_, "IF"));
    EXPECT_EQ(tag(reg_->Get("IF")), c.want_default);
    for (const auto& l : c.lookups) {
      auto eq = l.find('=');
      EXPECT_EQ(tag(reg_->GetByAccount("IF", l.substr(0, eq))), l.substr(eq + 1)) << l;
    }
    EXPECT_TRUE(waitRunning(c.want_running)) << running();
    auto line = cap.log.FindJson("msg", "contas reconciliadas");
    ASSERT_TRUE(line);
    // A missing field becomes "-", which tells the short DEBUG line of an unchanged account set
    // from an INFO line with zeros.
    auto num = [&](const char* k) { return line->contains(k) ? std::to_string((*line)[k].get<int>()) : "-"; };
    EXPECT_EQ((*line)["level"].get<std::string>() + " " + num("ativas") + " " + num("novas") + " " + num("removidas") +
                  " " + num("atualizadas"),
              c.want_log);
    EXPECT_EQ((*line)["platform"], "IF");
    EXPECT_EQ((*line)["component"], "ifoodruntime");
  }
  // The other code of the runtime kept its account throughout.
  EXPECT_EQ(tag(reg_->Get("AA")), "x/1");
  // "a" went in the fourth case; the empty list then removed the other three in byte order, where
  // "C" sorts before "b".
  EXPECT_EQ(forgotten_, (std::vector<std::string>{"IF a", "IF C", "IF b", "IF c"}));
  auto def = mgr_->Default("IF");
  EXPECT_EQ(def.idconta, "a");
  ASSERT_TRUE(def.client);
  EXPECT_EQ(def.client->cfg, "base-if:a");
}

TEST_F(ManagerTest, UpdatesGoThroughSetCredsAndLookupsTrim) {
  accounts_["IF"] = {" loja1 "};
  ASSERT_TRUE(mgr_->Reconcile(ctx_, "IF"));
  auto client = mgr_->Client("IF", "loja1");
  ASSERT_TRUE(client);
  EXPECT_EQ(mgr_->Client("IF", "\tloja1 "), client);
  // Case is significant: "Loja1" is another account than "loja1".
  EXPECT_EQ(mgr_->Client("IF", "Loja1"), nullptr);
  EXPECT_EQ(mgr_->DefaultClient("AA"), nullptr);
  EXPECT_EQ(mgr_->Default("AA").idconta, "");
  ASSERT_TRUE(mgr_->Reconcile(ctx_, "IF"));
  // The first Reconcile built the client without SetCreds; the second found it and updated it
  // once.
  EXPECT_EQ(client->creds, 1);
  EXPECT_EQ(mgr_->DefaultClient("IF"), client);
  // The default keeps the id as the loader gave it, blanks included, although lookups trim.
  EXPECT_EQ(mgr_->Default("IF").idconta, " loja1 ");
}

TEST_F(ManagerTest, FailuresChangeNothing) {
  accounts_["IF"] = {"a"};
  ASSERT_TRUE(mgr_->Reconcile(ctx_, "IF"));
  ASSERT_TRUE(waitRunning(1));

  // An undefined code: success, nothing loaded.
  const int before = loads_;
  EXPECT_TRUE(mgr_->Reconcile(ctx_, "ZZ"));
  EXPECT_EQ(loads_, before);

  // A failing loader: its error, unchanged, and the live account keeps running.
  const core::Error boom("db down");
  loadErr_ = boom;
  // Were this empty list applied in spite of the error, account "a" would vanish.
  accounts_["IF"] = {};
  auto r = mgr_->Reconcile(ctx_, "IF");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "db down");
  EXPECT_TRUE(core::Is(r.error(), boom));
  EXPECT_EQ(tag(reg_->Get("IF")), "a/1");
  EXPECT_EQ(running(), 1);
  loadErr_.reset();

  // Closed while the loader runs: the loaded list is dropped.
  onLoad_ = [this] { mgr_->Close(); };
  r = mgr_->Reconcile(ctx_, "IF");
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), core::ErrCanceled));
  // The dropped list was empty, so finding a/1 here proves it was not applied.
  EXPECT_EQ(tag(reg_->Get("IF")), "a/1");
  onLoad_ = nullptr;

  // Closed before: no load at all.
  const int loads = loads_;
  r = mgr_->Reconcile(ctx_, "IF");
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), core::ErrCanceled));
  EXPECT_EQ(loads_, loads);
  // Close refuses new reconciles but leaves the worker running.
  EXPECT_EQ(running(), 1);
}

TEST_F(ManagerTest, ParentEndedRefusesAndStopsWorkers) {
  accounts_["IF"] = {"a", "b"};
  // A short-lived caller context does not stop the workers it started.
  auto [callCtx, callCancel] = core::WithCancel(core::Context::Background());
  ASSERT_TRUE(mgr_->Reconcile(callCtx, "IF"));
  callCancel();
  ASSERT_TRUE(waitRunning(2));
  // Gives a wrongly tied worker time to stop before the count is read again.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(running(), 2);

  cancelParent_();
  const int loads = loads_;
  auto r = mgr_->Reconcile(ctx_, "IF");
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), core::ErrCanceled));
  EXPECT_EQ(loads_, loads);
  EXPECT_TRUE(mgr_->Wait(5s));
  EXPECT_EQ(running(), 0);
}

TEST_F(ManagerTest, BootstrapLogsFailedCodesAndGoesOn) {
  testsupport::LogCapture cap;
  accounts_["IF"] = {"a"};
  accounts_["AA"] = {"x"};
  int n = 0;
  onLoad_ = [&] {
    // load() runs the hook before it checks loadErr_, so the first load fails and the second
    // succeeds.
    if (++n == 1) loadErr_ = core::Error("first fails");
    else loadErr_.reset();
  };
  mgr_->Bootstrap(ctx_);
  auto line = cap.log.FindJson("code", "PLATFORM_BOOTSTRAP_FAIL");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["msg"], "falha no bootstrap da plataforma");
  EXPECT_EQ((*line)["platform"], "IF");
  EXPECT_EQ((*line)["err"], "first fails");
  // Generation 1 shows that the failed IF load built no client.
  EXPECT_EQ(tag(reg_->Get("AA")), "x/1");
  EXPECT_EQ(reg_->Get("IF"), nullptr);
}

TEST_F(ManagerTest, WithoutWorkersWaitReturnsAtOnce) {
  withWorkers_ = false;
  accounts_["IF"] = {"a"};
  ASSERT_TRUE(mgr_->Reconcile(ctx_, "IF"));
  EXPECT_EQ(tag(reg_->GetByAccount("IF", "a")), "a/1");
  EXPECT_NE(mgr_->Client("IF", "a"), nullptr);
  mgr_->Close();
  // With no worker task to wait for, even 1 ns is enough.
  EXPECT_TRUE(mgr_->Wait(1ns));
}

TEST_F(ManagerTest, WaitGivesUpOnAHangingWorker) {
  testsupport::LogCapture cap;
  hang_ = true;
  accounts_["IF"] = {"a"};
  ASSERT_TRUE(mgr_->Reconcile(ctx_, "IF"));
  ASSERT_TRUE(waitRunning(1));
  // The context has ended, yet the worker stays in its loop, so Wait has to run into its timeout.
  cancelParent_();
  mgr_->Close();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mgr_->Wait(150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  auto line = cap.log.FindJson("msg", "timeout aguardando workers encerrarem");
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["component"], "ifoodruntime");
  EXPECT_DOUBLE_EQ((*line)["timeout_s"].get<double>(), 0.15);
  workers_[0]->release = true;
  // A Wait that timed out can be repeated and succeeds once the worker has left.
  EXPECT_TRUE(mgr_->Wait(5s));
}

}  // namespace
}  // namespace quintaro::platformruntime
