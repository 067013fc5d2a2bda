#pragma once
// A throwaway database on the test MariaDB (started by scripts/test-db, found through the file named by
// QUINTARO_TEST_DB_FILE). Each TestDatabase creates its own uniquely named latin1 schema and drops it
// again when it goes away, so tests never see each other's rows.
//
//   class MyTest : public quintaro::testsupport::DatabaseTest {};   // skips when no server is configured
//   TEST_F(MyTest, Works) { db().ExecFile(FixturePath("erp_schema.sql")); ... db().dsn() ... }
//
// or, without the fixture class:
//   QUINTARO_REQUIRE_TEST_DB(db);  // declares std::unique_ptr<TestDatabase> db, or skips the test
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quintaro::testsupport {

// Connection data of the test server, read from the file named by QUINTARO_TEST_DB_FILE.
struct TestServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string socket;
};

// nullopt when the variable is unset or the file cannot be read (the test should then be skipped).
std::optional<TestServer> LoadTestServer();

// The path of a file in tests/fixtures (found beside this source file or above the running binary).
std::filesystem::path FixturePath(std::string_view name);

using SqlRow = std::vector<std::optional<std::string>>;

class TestDatabase {
 public:
  // Creates a fresh database. Throws std::runtime_error when the server is not configured or refuses;
  // prefer DatabaseTest / QUINTARO_REQUIRE_TEST_DB, which skip instead.
  explicit TestDatabase(std::string_view prefix = "qt");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& host() const { return server_.host; }
  int port() const { return server_.port; }
  const std::string& user() const { return server_.user; }
  const std::string& password() const { return server_.password; }
  const std::string& socket() const { return server_.socket; }
  const std::string& database() const { return name_; }

  // "user:password@tcp(host:port)/database?parseTime=true&charset=utf8mb4&loc=Local&timeout=5s",
  // the form the backend's configuration carries.
  std::string dsn() const;

  // Runs one or more ';'-separated statements in this database. Every failure is reported as a
  // non-fatal test failure and answered with false (use ASSERT_TRUE around it).
  bool Exec(std::string_view sql);
  bool ExecFile(const std::filesystem::path& file);

  // All rows of a query as text (NULL as nullopt); an empty vector and a test failure on error.
  std::vector<SqlRow> Query(std::string_view sql);
  // The first column of the first row; nullopt when there is no row or the value is NULL.
  std::optional<std::string> Scalar(std::string_view sql);

  // The server's data folder (SELECT @@datadir), for tests that touch table files directly.
  std::string DataDir();

 private:
  struct Conn;
  TestServer server_;
  std::string name_;
  std::unique_ptr<Conn> conn_;
};

// A GoogleTest fixture with a fresh database per test; the test is skipped without a test server.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TestDatabase& db() { return *db_; }

 private:
  std::unique_ptr<TestDatabase> db_;
};

}  // namespace quintaro::testsupport

#define QUINTARO_REQUIRE_TEST_DB(var)                                                      \
  if (!::quintaro::testsupport::LoadTestServer()) GTEST_SKIP() << "QUINTARO_TEST_DB_FILE not set"; \
  auto var = std::make_unique<::quintaro::testsupport::TestDatabase>()
