/*
 * Runs the account runtime against two fake platform peers, one with store-level sessions (KT) and
 * one with client credentials (TD). The rig's loader serves accounts from a map, so a test changes
 * the map and reconciles to play a change of settings. The cases cover where sessions are written,
 * how platforms stay apart when one loses its accounts, and which HTTP stack each row asks for.
 * Bootstrap has to run before a test asks for a default client.
 */
#include "platform/odruntime/manager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/opendelivery/client_test_util.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_od_peer.hpp"

namespace quintaro::odruntime {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeODPeer;
using Accounts = std::vector<platformruntime::AccountCfg<config::ODPlatformConfig>>;

core::Context Ctx() { return core::Context::Background(); }

// Records every session written; fails while `fail` is set.
class Tokens final : public ports::OpenDeliveryTokenWriter {
 public:
  struct Write {
    std::string platform, acct, access, refresh;
  };
  core::Result<void> UpsertODAccountTokens(const core::Context&, std::string_view platform, std::string_view acct,
                                           std::string_view access, std::string_view refresh,
                                           ports::TimePoint) override {
    std::lock_guard lk(mu);
    // Recorded before the failure is decided, so a refused write counts too; the failing case
    // relies on this to see two writes.
    writes.push_back({std::string(platform), std::string(acct), std::string(access), std::string(refresh)});
    if (fail) return core::Fail("disco cheio");
    return {};
  }
  std::mutex mu;
  std::vector<Write> writes;
  bool fail = false;
};

// Only the merchant varies between callers, which lets a test recognise changed settings by that
// one field.
config::ODPlatformConfig ConfigOn(const FakeODPeer& peer, std::string merchant) {
  config::ODPlatformConfig c;
  c.BaseURL = peer.BaseURL();
  c.MerchantID = std::move(merchant);
  c.ClientID = "cid";
  c.ClientSecret = "secret";
  return c;
}

// Keeta (store-level sessions) and Tavelo (client credentials) in one runtime, accounts per code.
struct Rig {
  FakeODPeer kt{opendelivery::SpecKeeta()};
  FakeODPeer td{opendelivery::SpecTaveloDelivery()};
  std::shared_ptr<Tokens> tokens = std::make_shared<Tokens>();
  std::shared_ptr<platform::Registry> reg = std::make_shared<platform::Registry>();
  std::mutex mu;
  std::map<std::string, Accounts, std::less<>> accounts;
  // Declared after the peers, the mutex and the account map, so it is destroyed before them; its
  // loader reads the map through this.
  std::unique_ptr<Manager> m;
  // Initialised before the constructor body runs, which passes its context to the manager as the
  // parent.
  std::pair<core::Context, core::Context::CancelFunc> run = core::WithCancel(core::Context::Background());

  explicit Rig(bool with_tokens = true, WorkerDeps deps = {}) {
    if (with_tokens) deps.Tokens = tokens;
    // The loader returns a copy made under the lock. A code missing from the map gives a
    // successful empty list, not an error, so "no accounts" and "failed to load" stay distinct.
    m = std::make_unique<Manager>(
        run.first, reg,
        [this](const core::Context&, std::string_view code, const config::ODPlatformConfig&) {
          std::lock_guard lk(mu);
          auto it = accounts.find(code);
          return core::Result<Accounts>(it == accounts.end() ? Accounts{} : it->second);
        },
        std::move(deps));
    // The peer has to know the authorization code that the account's configuration carries, or the
    // first token request has nothing to match.
    kt.AcceptCode("code-1");
    auto ktc = ConfigOn(kt, "42");
    ktc.AuthorizationCode = "code-1";
    accounts["KT"] = {{"loja-1", ktc}};
    accounts["TD"] = {{"default", ConfigOn(td, "m1")}};
    // The base configurations are empty, so all the settings the tests use come from the loaded
    // accounts.
    m->AddPlatform(opendelivery::SpecKeeta(), {});
    m->AddPlatform(opendelivery::SpecTaveloDelivery(), {});
  }
  // Changes only what the next load returns; the manager keeps its present accounts until it
  // reconciles that code.
  void Set(std::string code, Accounts a) {
    std::lock_guard lk(mu);
    accounts[code] = std::move(a);
  }
  ~Rig() {
    // The parent context is cancelled first, then the manager is closed and given up to five
    // seconds to finish while the peers and the map still exist.
    run.second();
    m->Close();
    m->Wait(5s);
  }
};

TEST(ODRuntime, StoreLevelSessionsGoToTheAccountRowAndAFailedWriteIsOnlyLogged) {
  {
    SCOPED_TRACE("a store-level row writes each session under its code and account");
    Rig rig;
    rig.m->Bootstrap(Ctx());
    auto kt = rig.m->DefaultClient("KT");
    ASSERT_TRUE(kt);
    ASSERT_TRUE(kt->ensureToken(Ctx()).has_value());
    ASSERT_EQ(rig.tokens->writes.size(), 1u);
    EXPECT_EQ(rig.tokens->writes[0].platform, "KT");
    EXPECT_EQ(rig.tokens->writes[0].acct, "loja-1");
    EXPECT_EQ(rig.tokens->writes[0].access, rig.kt.LastAccessToken());
    EXPECT_EQ(rig.tokens->writes[0].refresh, rig.kt.LastRefreshToken());

    // A row with client credentials only has no sink.
    auto td = rig.m->DefaultClient("TD");
    ASSERT_TRUE(td);
    ASSERT_TRUE(td->ensureToken(Ctx()).has_value());
    // The count is still the one write made for KT, so the TD session went nowhere.
    EXPECT_EQ(rig.tokens->writes.size(), 1u);
  }
  {
    SCOPED_TRACE("every failed write is logged, the client keeps its session");
    Rig rig;
    rig.tokens->fail = true;
    rig.m->Bootstrap(Ctx());
    auto kt = rig.m->DefaultClient("KT");
    ASSERT_TRUE(kt);
    // The capture starts before the first token request, so the line of the first failed write
    // falls inside it.
    testsupport::LogCapture cap;
    ASSERT_TRUE(kt->ensureToken(Ctx()).has_value());
    EXPECT_EQ(kt->CredsSnapshot().AccessToken, rig.kt.LastAccessToken());
    // A second session (the first one refused) is a second write and a second line.
    kt->invalidateToken();
    ASSERT_TRUE(kt->ensureToken(Ctx()).has_value());
    EXPECT_EQ(rig.tokens->writes.size(), 2u);
    auto lines = cap.log.FindAll("falha ao gravar a sessão da loja");
    ASSERT_EQ(lines.size(), 2u);
    auto line = cap.log.FindJson("msg", "falha ao gravar a sessão da loja");
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["component"], "odruntime");
    EXPECT_EQ((*line)["platform"], "KT");
    EXPECT_EQ((*line)["idconta"], "loja-1");
    EXPECT_EQ((*line)["err"], "disco cheio");
    EXPECT_EQ(kt->CredsSnapshot().AccessToken, rig.kt.LastAccessToken());
  }
  {
    SCOPED_TRACE("without a database no sink");
    Rig rig(false);
    rig.m->Bootstrap(Ctx());
    // A session is still obtained without a writer; only the writing falls away.
    ASSERT_TRUE(rig.m->DefaultClient("KT")->ensureToken(Ctx()).has_value());
    EXPECT_TRUE(rig.tokens->writes.empty());
  }
}

TEST(ODRuntime, EachPlatformKeepsItsOwnAccountsProviderAndDefault) {
  Rig rig;
  rig.m->Bootstrap(Ctx());
  ASSERT_TRUE(rig.reg->Get("KT"));
  ASSERT_TRUE(rig.reg->Get("TD"));
  EXPECT_EQ(rig.reg->Get("KT")->Code(), "KT");
  EXPECT_EQ(rig.reg->Get("TD")->Code(), "TD");
  EXPECT_EQ(rig.m->DefaultClient("KT")->Spec().Code, "KT");

  // Without a store: no running worker, but the route's worker is built over the default client.
  auto w = rig.m->DefaultWorker("TD");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->IDConta(), "default");
  // ZS was never added to the rig, so both lookups give null rather than fail.
  EXPECT_EQ(rig.m->DefaultWorker("ZS"), nullptr);
  EXPECT_EQ(rig.m->DefaultClient("ZS"), nullptr);

  // An unknown code: success, nothing loaded.
  EXPECT_TRUE(rig.m->Reconcile(Ctx(), "XX").has_value());
  EXPECT_FALSE(rig.reg->Get("XX"));

  // Removing Tavelo's last account leaves Keeta as it was.
  auto kt = rig.m->DefaultClient("KT");
  rig.Set("TD", {});
  ASSERT_TRUE(rig.m->Reconcile(Ctx(), "TD").has_value());
  EXPECT_FALSE(rig.reg->Get("TD"));
  EXPECT_EQ(rig.m->DefaultClient("TD"), nullptr);
  EXPECT_EQ(rig.m->DefaultWorker("TD"), nullptr);
  // Pointer equality shows that the client was kept, not rebuilt with the same settings.
  EXPECT_EQ(rig.m->DefaultClient("KT"), kt);
  EXPECT_TRUE(rig.reg->Get("KT"));

  // New settings for a live account reach its client; the client stays.
  auto ktc = ConfigOn(rig.kt, "43");
  rig.Set("KT", {{"loja-1", ktc}});
  ASSERT_TRUE(rig.m->Reconcile(Ctx(), "KT").has_value());
  EXPECT_EQ(rig.m->DefaultClient("KT"), kt);
  // The merchant goes from 42 to 43 in the same client object, so the change arrived through the
  // driver's credential setter.
  EXPECT_EQ(kt->CredsSnapshot().MerchantID, "43");
}

TEST(ODRuntime, EachClientsHTTPStackComesFromItsRowThroughTheSeam) {
  struct Built {
    bool retry_on_429;
    bool signed_requests;
  };
  // Shared because the factory is copied along with the dependencies; each copy has to append to
  // the same list.
  auto built = std::make_shared<std::vector<Built>>();
  WorkerDeps deps;
  deps.NewHTTPClient = [built](const httpx::MarketplaceClientOptions& o) {
    built->push_back({o.retry_on_429, static_cast<bool>(o.wrap_network)});
    // After noting the options it builds the real client, so the requests at the end of the test
    // do reach the peer.
    return httpx::NewMarketplaceClient(o);
  };
  Rig rig(true, deps);
  rig.m->Bootstrap(Ctx());
  // Keeta's row: signed, a 429 is the answer; Tavelo's: plain, a 429 retried.
  ASSERT_EQ(built->size(), 2u);
  // The order in which the platforms are built is not assumed: the signed entry is taken as KT and
  // the other as TD. Two signed or two unsigned entries fail one of the checks below.
  const bool kt_first = (*built)[0].signed_requests;
  const Built& kt = (*built)[kt_first ? 0 : 1];
  const Built& td = (*built)[kt_first ? 1 : 0];
  EXPECT_TRUE(kt.signed_requests);
  EXPECT_FALSE(kt.retry_on_429);
  EXPECT_FALSE(td.signed_requests);
  EXPECT_TRUE(td.retry_on_429);
  // The signed stack is the one the platform checks.
  ASSERT_TRUE(rig.m->DefaultClient("KT")->ensureToken(Ctx()).has_value());
  ASSERT_TRUE(rig.m->DefaultClient("KT")->PollEventsByType(Ctx(), "CREATED").has_value());
  // The peer saw both the token request and the poll by now, so an empty list covers the two of
  // them.
  EXPECT_TRUE(rig.kt.Complaints().empty());
}

}  // namespace
}  // namespace quintaro::odruntime
