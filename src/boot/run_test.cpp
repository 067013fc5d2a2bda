/*
 * Checks the booting handler on its own, then runs the whole backend in-process and talks to it
 * over loopback sockets. RunEnv first points the process environment at temporary folders and a
 * free port, since boot::Run reads its configuration from there. Where the backend has to stay up,
 * Run blocks on a thread of its own while the test waits for it to answer, probes it, cancels the
 * context and joins. The result is written on that thread, so it is read only after the join, as
 * is the log text.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/http_test_util.hpp"
#include "boot/booting_handler.hpp"
#include "boot/run.hpp"
#include "boot/run_test_util.hpp"
#include "boot/runtimes.hpp"
#include "core/json.hpp"
#include "support/journal_runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/test_db.hpp"
#include "support/ws_test_client.hpp"

namespace quintaro::boot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FreePort;
using testing::RunEnv;

// The stage reaches the handler through a callback, so a stage set after the handler was built
// still shows in the next answer. Had the value been taken at construction, boot_stage would not
// read "waiting_db" here.
TEST(BootingHandler, HealthAndEverythingElse) {
  BootStage stage;
  auto h = bootingHandler("db.local", [&] { return stage.Get(); }, httpapi::allowOrigin({}));
  stage.Set(kStageWaitingDB);
  auto w = httpapi::testing::Call(h, "GET", "/health", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Value("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(w.Header().Value("Content-Type"), "application/json");
  ASSERT_TRUE(w.Body().ends_with("\n"));
  auto j = core::Json::parse(w.Body());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Comparing the whole key list makes an added field fail as well as a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"boot_stage", "mysql_connected", "mysql_host", "service", "status", "time"}));
  EXPECT_EQ(j["boot_stage"], "waiting_db");
  EXPECT_EQ(j["mysql_connected"], false);
  EXPECT_EQ(j["mysql_host"], "db.local");
  EXPECT_EQ(j["service"], "quintaro-zenta-api");
  EXPECT_EQ(j["status"], "booting");
  EXPECT_TRUE(j["time"].get<std::string>().ends_with("Z"));

  // While booting, every other path gets the same 503 whatever the method, a preflight included,
  // and a foreign origin gets no allow header. The 25 bytes are the JSON text alone: unlike the
  // health body, this one has no trailing newline.
  for (const char* method : {"GET", "POST", "OPTIONS"}) {
    auto other = httpapi::testing::Call(h, method, "/v1/orders", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(other.Status(), 503);
    EXPECT_EQ(other.Body(), R"({"error":"inicializando"})");
    EXPECT_EQ(other.Body().size(), 25u);
    EXPECT_FALSE(other.Header().Has("Access-Control-Allow-Origin"));
  }
}

// Nothing answers at RunEnv's database address, so Run stays in its waiting stage for as long as
// the test needs to look at it. The only way out is the cancel, which must end the wait, let
// start-up finish and still return success.
TEST(Run, WaitsForTheDatabaseBehindTheBootingHandlerAndShutsDownInOrder) {
  RunEnv env;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  // Starts as a failure, so the final check passes only if Run really returned and assigned a
  // success.
  core::Result<void> result = core::Fail("not run");
  std::mutex url_mu;
  std::string url;
  // The thread keeps its own copy of the context but refers to the other locals, which therefore
  // have to outlive it: the join comes before they go out of scope.
  std::thread backend([&, ctx = ctx] {
    // The callback does not run on the test's thread, hence the mutex around the string here and
    // where it is compared.
    result = boot::Run(ctx, RunOptions{.heartbeat_period = 200ms, .on_listening = [&](const std::string& u) {
                                         std::lock_guard lk(url_mu);
                                         url = u;
                                       }});
  });

  httpapi::testing::RawAnswer health;
  // The booting handler already answers /health with 200, so this loop ends during start-up. Up to
  // 500 tries with 10 ms between them give the listener at least 5 s to appear.
  for (int i = 0; i < 500; ++i) {
    health = httpapi::testing::Do(env.port, "GET", "/health");
    if (health.status == 200) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(health.status, 200);
  auto j = core::Json::parse(health.body);
  EXPECT_EQ(j["status"], "booting");
  EXPECT_EQ(j["boot_stage"], "waiting_db");
  auto other = httpapi::testing::Do(env.port, "GET", "/v1/version");
  EXPECT_EQ(other.status, 503);
  EXPECT_EQ(other.body, R"({"error":"inicializando"})");
  // The page itself is served before the router exists, so the interface can load while the API
  // still answers 503.
  auto page = httpapi::testing::Do(env.port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("test-key"), std::string::npos) << "the served page never holds the key";
  {
    std::lock_guard lk(url_mu);
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(env.port) + "/#key=test-key");
  }
  // The Host header is checked during boot too: the path that just gave 200 gives 403 under a name
  // that is not the local one.
  EXPECT_EQ(httpapi::testing::Do(env.port, "GET", "/health", {{"Host", "rebind.example"}}).status, 403);

  // Cancelling during the wait for the database: start-up goes on without one, then shuts down.
  cancel();
  backend.join();
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  auto text = env.LogText();
  auto down = text.find("quintaro: shutting down");
  auto done = text.find("quintaro: shutdown complete");
  ASSERT_NE(down, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(down, done);
  // Giving up on the database is logged but is not an error of Run, whose result above is a
  // success.
  EXPECT_NE(text.find("DB_UNAVAILABLE"), std::string::npos);
  // The address names no zone ("loc"): the database's local times would be read as UTC.
  EXPECT_NE(text.find("horários do banco lidos como UTC"), std::string::npos);
}

TEST(Run, RouterServesAndHeartbeatReachesClients) {
  RunEnv env;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  core::Result<void> result = core::Fail("not run");
  // The database "answers" with no pool: start-up goes on to the router without one.
  DBOpener no_pool = [](const std::string&) { return core::Result<std::shared_ptr<mysql::Pool>>(nullptr); };
  std::thread backend([&, ctx = ctx] {
    // With the default period of 45 s the read below would time out; 200 ms fits about fifteen
    // beats into its 3 s.
    result = boot::Run(ctx, RunOptions{.heartbeat_period = 200ms, .open_db = no_pool});
  });

  httpapi::testing::RawAnswer version;
  // Polls /v1/version rather than /health, because the booting handler answers it with 503. The
  // first 200 therefore shows that the router has taken over.
  for (int i = 0; i < 500; ++i) {
    version = httpapi::testing::Do(env.port, "GET", "/v1/version");
    if (version.status == 200) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(version.status, 200) << version.raw;
  // Compared byte for byte, so key order, spacing and the trailing newline are all part of what is
  // checked.
  EXPECT_EQ(version.body, "{\"api\":1,\"name\":\"quintaro-zenta\",\"version\":\"2026.12.01\"}\n");
  // The key comparison is case-sensitive: the right letters in capitals still give 401.
  EXPECT_EQ(httpapi::testing::Do(env.port, "GET", "/v1/orders", {{"X-API-Key", "TEST-KEY"}}).status, 401);

  // The socket is opened with the backend's own address as origin and the key in its options.
  // Nothing is sent afterwards, so the first message read has to be one the backend pushed by
  // itself.
  testsupport::WsTestClient client;
  ASSERT_TRUE(client.Connect(env.port, "/ws",
                             {.origin = "http://127.0.0.1:" + std::to_string(env.port), .api_key = "test-key"}))
      << client.LastError();
  auto msg = client.Read(3s);
  ASSERT_TRUE(msg);
  auto hb = core::Json::parse(*msg);
  EXPECT_EQ(hb["type"], "heartbeat");
  EXPECT_TRUE(hb["ts"].get<std::string>().ends_with("Z")) << *msg;

  cancel();
  backend.join();
  EXPECT_TRUE(result);
}

// Port 0 lets the kernel choose, so env.port is not where this backend listens and polling it
// would find nothing. The real address comes only through on_listening.
TEST(Run, TheStartLinesReadBackFromTheLogFile) {
  RunEnv env;
  ::setenv("QUINTARO_HTTP_ADDR", "127.0.0.1:0", 1);
  // Written before the thread starts, since Run loads the .env files at its beginning; RunEnv made
  // this folder the one to look in.
  std::ofstream(env.dir / ".env") << "QUINTARO_TEST_MARKER=1\n";
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  core::Result<void> result = core::Fail("not run");
  DBOpener no_pool = [](const std::string&) { return core::Result<std::shared_ptr<mysql::Pool>>(nullptr); };
  std::promise<std::string> url;
  auto got_url = url.get_future();
  std::thread backend([&, ctx = ctx] {
    RunOptions o;
    o.open_db = no_pool;
    // A promise takes one value and throws on a second, so this also relies on on_listening being
    // called once per run.
    o.on_listening = [&](const std::string& u) { url.set_value(u); };
    result = boot::Run(ctx, o);
  });
  ASSERT_EQ(got_url.wait_for(30s), std::future_status::ready);
  const std::string bound = got_url.get();
  cancel();
  backend.join();
  ASSERT_TRUE(result) << result.error().message();

  std::optional<core::Json> startup, listening;
  std::istringstream lines(env.LogText());
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that is not JSON comes back as a discarded value and is
    // skipped instead of ending the test.
    auto j = core::Json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    if (j.value("msg", "") == "quintaro: startup") startup = j;
    if (j.value("msg", "") == "quintaro api listening") listening = j;
  }
  ASSERT_TRUE(startup) << env.LogText();
  EXPECT_TRUE((*startup)["has_database_dsn"].is_boolean()) << startup->dump();
  EXPECT_EQ((*startup)["has_database_dsn"], true);
  ASSERT_TRUE((*startup)["env_files_loaded"].is_array()) << startup->dump();
  EXPECT_EQ((*startup)["env_files_loaded"], core::Json::array({(env.dir / ".env").string()}));
  // A numeric zone offset, never "Z".
  const std::string time = (*startup)["time"];
  // An offset such as "-03:00" takes the last six characters: the sign is at size - 6 and the
  // colon at size - 3. The length check comes first because a shorter string would make those
  // unsigned indexes wrap around.
  ASSERT_GT(time.size(), 6u);
  EXPECT_TRUE((time[time.size() - 6] == '+' || time[time.size() - 6] == '-') && time[time.size() - 3] == ':') << time;
  // The configured address, as the operator wrote it; the bound one beside it.
  ASSERT_TRUE(listening) << env.LogText();
  EXPECT_EQ((*listening)["addr"], "127.0.0.1:0");
  // The window's address carries the key only in its fragment, which never reaches the server.
  EXPECT_EQ("http://" + (*listening)["bound_addr"].get<std::string>() + "/", bound.substr(0, bound.find('#')));
}

// The test occupies the port itself, so Run's bind has to fail. Run is called directly on this
// thread with a context that is never cancelled: it can return only because the bind failure ends
// it.
TEST(Run, BindFailureReturnsAtOnce) {
  RunEnv env;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(env.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto start = std::chrono::steady_clock::now();
  auto r = boot::Run(core::Context::Background());
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("bind " + env.addr + ": ")) << r.error().message();
  // The limit is below the 10 s shutdown waits, so a return that first sat through one of them
  // fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace quintaro::boot

namespace quintaro::boot {
namespace {

TEST(Run, WithARestartFunctionTheUpdaterComesAndGoes) {
  RunEnv env;
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  core::Result<void> result = core::Fail("not run");
  DBOpener no_pool = [](const std::string&) { return core::Result<std::shared_ptr<mysql::Pool>>(nullptr); };
  std::thread backend([&, ctx = ctx] {
    RunOptions o;
    o.open_db = no_pool;
    // The function does nothing because no update is installed; its presence alone makes Run build
    // the updater.
    o.restart = [](const std::string&) {};
    result = boot::Run(ctx, o);
  });
  httpapi::testing::RawAnswer version;
  for (int i = 0; i < 1000; ++i) {
    version = httpapi::testing::Do(env.port, "GET", "/v1/version");
    if (version.status == 200) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(version.status, 200);
  auto start = std::chrono::steady_clock::now();
  cancel();
  backend.join();
  EXPECT_TRUE(result);
  // Bounds the whole stop with an updater present, from the cancel to the end of Run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

using testsupport::JournalRuntime;

TEST(Run, WithADatabaseTheRuntimesBootstrapCloseAndWaitInOrder) {
  QUINTARO_REQUIRE_TEST_DB(db);
  ASSERT_TRUE(db->ExecFile(testsupport::FixturePath("erp_schema.sql")));
  // Comes before the DSN is set, because its constructor writes a dead database address into the
  // same variable and would otherwise overwrite the real one.
  RunEnv env;
  ::setenv("QUINTARO_DATABASE_DSN", db->dsn().c_str(), 1);
  auto journal = std::make_shared<JournalRuntime::Journal>();
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  core::Result<void> result = core::Fail("not run");
  std::thread backend([&, ctx = ctx] {
    RunOptions o;
    // Far longer than the test, so no heartbeat falls into it.
    o.heartbeat_period = 1h;
    // All six slots get a runtime that writes its calls into one shared journal, which gives a
    // single order across families. The lambda holds its own reference to the journal.
    o.add_runtimes = [journal](Runtimes& rt, const core::Context&) {
      rt.od = std::make_shared<JournalRuntime>("od", journal);
      rt.ifood = std::make_shared<JournalRuntime>("ifood", journal);
      rt.aa = std::make_shared<JournalRuntime>("aa", journal);
      rt.af = std::make_shared<JournalRuntime>("af", journal);
      rt.dd = std::make_shared<JournalRuntime>("dd", journal);
      rt.dm = std::make_shared<JournalRuntime>("dm", journal);
    };
    result = boot::Run(ctx, o);
  });
  const std::vector<std::string> boots = {"od bootstrap", "ifood bootstrap", "aa bootstrap",
                                          "af bootstrap", "dd bootstrap",    "dm bootstrap"};
  // Waits up to about 15 s for six entries and leaves judging their order to the comparison after
  // it. The version request then needs no polling: once the last bootstrap is recorded, the router
  // must already be serving.
  for (int i = 0; i < 1500 && journal->Get().size() < boots.size(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(journal->Get(), boots);
  auto version = httpapi::testing::Do(env.port, "GET", "/v1/version");
  EXPECT_EQ(version.status, 200);

  cancel();
  backend.join();
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  // The expected journal has 18 entries: six bootstraps, six closes, six waits. Every close stands
  // before the first wait, so a shutdown that closed and waited family by family would fail.
  auto want = boots;
  for (const char* n : {"od", "ifood", "aa", "af", "dd", "dm"}) want.push_back(std::string(n) + " close");
  for (const char* n : {"od", "ifood", "aa", "af", "dd", "dm"}) want.push_back(std::string(n) + " wait");
  EXPECT_EQ(journal->Get(), want);
  auto text = env.LogText();
  EXPECT_EQ(text.find("DB_UNAVAILABLE"), std::string::npos);
  EXPECT_EQ(text.find("DB_DSN_NO_LOC"), std::string::npos);
  // A missing line gives npos, the largest value, so the comparison also fails when the workers
  // line was never written.
  EXPECT_LT(text.find("quintaro: workers finalizados"), text.find("quintaro: shutdown complete"));
  // With a store both order loops ran and ended with the backend.
  for (const char* loop : {"confirmation_loop", "order_lifecycle_loop"}) {
    EXPECT_NE(text.find(std::string("\"msg\":\"encerrado\",\"component\":\"") + loop), std::string::npos) << loop;
  }
}

}  // namespace
}  // namespace quintaro::boot
