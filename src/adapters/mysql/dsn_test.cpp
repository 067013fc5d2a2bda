/*
 * Checks ParseDSN through its public result only: a full configuration string, a table of shorter
 * or unusual forms, and broken forms whose error text must not contain the password. No database
 * is needed.
 */
#include "adapters/mysql/dsn.hpp"

#include <gtest/gtest.h>

namespace quintaro::mysql {
namespace {

// Uses values that differ from the ConnParams defaults where possible, such as port 3307, so a
// field that was never filled shows up.
TEST(ParseDSN, ReadsTheConfigurationForm) {
  auto p = ParseDSN("kavrel:12345@tcp(dbhost:3307)/food?parseTime=true&charset=utf8mb4&loc=Local&timeout=5s");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->user, "kavrel");
  EXPECT_EQ(p->password, "12345");
  EXPECT_EQ(p->net, "tcp");
  EXPECT_EQ(p->host, "dbhost");
  EXPECT_EQ(p->port, 3307u);
  EXPECT_EQ(p->database, "food");
  EXPECT_TRUE(p->parse_time);
  EXPECT_TRUE(p->local_time);
  EXPECT_TRUE(p->zone_given);
  EXPECT_EQ(p->charset, "utf8mb4");
  EXPECT_EQ(p->connect_timeout, std::chrono::seconds(5));
  // Without "loc" times are read as UTC, and start-up says so; "loc=UTC" is a choice.
  auto no_loc = ParseDSN("u:p@tcp(h:1)/d?parseTime=true");
  ASSERT_TRUE(no_loc);
  EXPECT_FALSE(no_loc->zone_given);
  EXPECT_FALSE(no_loc->local_time);
  auto utc = ParseDSN("u:p@tcp(h:1)/d?loc=UTC");
  ASSERT_TRUE(utc);
  // local_time is false with "loc=UTC" and without "loc" alike; zone_given alone tells the two
  // apart.
  EXPECT_TRUE(utc->zone_given);
  EXPECT_FALSE(utc->local_time);
}

TEST(ParseDSN, Variants) {
  struct Case {
    const char* name;
    const char* dsn;
    std::string user, password, host, socket, database;
    unsigned port;
  };
  const Case cases[] = {
      {"password with @ and :", "u:p@ss:w@tcp(h:1)/d", "u", "p@ss:w", "h", "", "d", 1},
      {"no port", "u:p@tcp(h)/d", "u", "p", "h", "", "d", 3306},
      {"no address", "u:p@/d", "u", "p", "127.0.0.1", "", "d", 3306},
      {"no credentials", "tcp(h:2)/d", "", "", "h", "", "d", 2},
      {"user only", "u@tcp(h:2)/d", "u", "", "h", "", "d", 2},
      {"unix socket", "u:p@unix(/run/my.sock)/d?loc=UTC", "u", "p", "127.0.0.1", "/run/my.sock", "d", 3306},
      {"ipv6", "u:p@tcp([::1]:4)/d", "u", "p", "::1", "", "d", 4},
      {"escaped database", "u:p@tcp(h:1)/my%20db", "u", "p", "h", "", "my db", 1},
  };
  for (const auto& c : cases) {
    auto p = ParseDSN(c.dsn);
    // The case name is streamed into each check, since all rows share the same lines.
    ASSERT_TRUE(p) << c.name << ": " << p.error().message();
    EXPECT_EQ(p->user, c.user) << c.name;
    EXPECT_EQ(p->password, c.password) << c.name;
    EXPECT_EQ(p->host, c.host) << c.name;
    EXPECT_EQ(p->socket, c.socket) << c.name;
    EXPECT_EQ(p->database, c.database) << c.name;
    EXPECT_EQ(p->port, c.port) << c.name;
  }
}

TEST(ParseDSN, RejectsBrokenFormsWithoutShowingThePassword) {
  // The forms fail at different stages: no slash, port out of range, address, duration, network
  // name. "loc=Mars/Base" already fails at the address, because the last '/' lies inside the value
  // and the piece before it does not end in ')'.
  for (const char* dsn : {"u:secretpw@tcp(h:1", "u:secretpw@tcp(h:99999)/d", "u:secretpw@tcp(h:1)/d?loc=Mars/Base",
                          "u:secretpw@tcp(h:1)/d?timeout=soon", "u:secretpw@udp(h:1)/d", "u:secretpw@tcp(h:1)d"}) {
    auto p = ParseDSN(dsn);
    ASSERT_FALSE(p) << dsn;
    EXPECT_EQ(p.error().message().find("secretpw"), std::string::npos) << p.error().message();
  }
}

}  // namespace
}  // namespace quintaro::mysql
