/*
 * Exercises the wait for the database from both sides: against a port that refuses connections
 * until the context times out, and against a live test server.
 */
#include "adapters/mysql/startup.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "adapters/mysql/log_recorder_test_util.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

using namespace std::chrono_literals;

// A loopback port with nothing listening on it.
unsigned closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zeroed struct, so bind lets the kernel pick a free one; getsockname
  // then reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(WaitForDB, RetriesUntilTheContextEnds) {
  testutil::LogRecorder logs;
  ConnParams p;
  p.host = "127.0.0.1";
  p.port = closed_port();
  p.user = "u";
  p.password = "pw-not-to-be-logged";
  p.database = "d";
  // Long enough for two refused connects and a 100 ms wait even on a loaded machine.
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), 1500ms);
  const auto start = std::chrono::steady_clock::now();
  auto pool = WaitForDB(ctx, p, 100ms);
  cancel();
  EXPECT_EQ(pool, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const auto warns = logs.WithMsg("mysql indisponível — nova tentativa em 5s");
  // Each failed open logs one warning, so two of them show that at least one retry took place.
  EXPECT_GE(warns.size(), 2u);
  // A failed EXPECT does not stop the test, so this guards the warns[0] reads below.
  ASSERT_FALSE(warns.empty());
  EXPECT_EQ(warns[0].Attr("code"), "DB_UNAVAILABLE");
  EXPECT_EQ(warns[0].Attr("component"), "boot");
  EXPECT_EQ(logs.AllText().find("pw-not-to-be-logged"), std::string::npos);
}

class WaitForDBLive : public testsupport::DatabaseTest {};

TEST_F(WaitForDBLive, ReturnsThePoolOnceTheServerAnswers) {
  // This context has no deadline: the call would keep retrying while the server stayed down.
  auto pool = WaitForDB(core::Context::Background(), db().dsn(), 100ms);
  ASSERT_NE(pool, nullptr);
  EXPECT_TRUE(pool->PingContext(core::Context::Background()));
}

}  // namespace
}  // namespace quintaro::mysql
