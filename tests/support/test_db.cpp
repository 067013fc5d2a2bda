/*
 * Gives database tests a private MySQL schema on a server described by a settings file, and finds
 * fixture files on disk. LoadTestServer decides whether a server is configured; DatabaseTest skips
 * when it is not, and otherwise makes a TestDatabase, which creates a uniquely named schema, runs
 * SQL on its own connection and drops the schema when destroyed. Exec and Query report SQL errors
 * as gtest failures, while a failing TestDatabase constructor throws.
 */
#include "support/test_db.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <mysql.h>

namespace quintaro::testsupport {
namespace {

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The pid separates processes, the counter separates calls within one, and the random part covers
// a reused pid, as in t_4321_0_9f3c01ab.
std::string unique_name(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return fmt::format("{}_{}_{}_{:08x}", prefix, ::getpid(), counter.fetch_add(1), rd());
}

std::filesystem::path search_upwards(std::filesystem::path from, std::string_view name) {
  std::error_code ec;
  for (auto dir = from; !dir.empty(); dir = dir.parent_path()) {
    auto candidate = dir / "tests" / "fixtures" / name;
    if (std::filesystem::exists(candidate, ec)) return candidate;
    // The root is its own parent, so without this the loop would not end on an absolute path.
    if (dir == dir.parent_path()) break;
  }
  return {};
}

}  // namespace

std::optional<TestServer> LoadTestServer() {
  const char* file = std::getenv("QUINTARO_TEST_DB_FILE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file);
  if (!in) return std::nullopt;
  TestServer s;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them; lines without one are skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const auto key = trim(line.substr(0, eq));
    const auto value = trim(line.substr(eq + 1));
    if (key == "QUINTARO_TEST_DB_HOST") s.host = value;
    else if (key == "QUINTARO_TEST_DB_PORT") s.port = std::atoi(value.c_str());
    else if (key == "QUINTARO_TEST_DB_USER") s.user = value;
    else if (key == "QUINTARO_TEST_DB_PASSWORD") s.password = value;
    else if (key == "QUINTARO_TEST_DB_SOCKET") s.socket = value;
  }
  // A port that is not a number becomes 0 through atoi and counts as missing. Password and socket
  // may stay empty.
  if (s.host.empty() || s.port == 0 || s.user.empty()) return std::nullopt;
  return s;
}

std::filesystem::path FixturePath(std::string_view name) {
  // __FILE__ is absolute in a normal build; a ccache base-dir build makes it relative, so also look
  // above the working folder and above the test binary.
  std::filesystem::path here(__FILE__);
  if (here.is_absolute()) {
    auto p = here.parent_path().parent_path() / "fixtures" / name;
    if (std::filesystem::exists(p)) return p;
  }
  std::error_code ec;
  if (auto p = search_upwards(std::filesystem::current_path(ec), name); !p.empty()) return p;
  if (auto p = search_upwards(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(), name); !p.empty()) {
    return p;
  }
  // Nothing was found: the relative path still goes back, so the failure appears when the caller
  // opens it.
  return std::filesystem::path("tests") / "fixtures" / name;
}

// Owns one client handle. It may be null, so a Conn can exist before connect() fills it and while
// connect() throws.
struct TestDatabase::Conn {
  MYSQL* handle = nullptr;
  ~Conn() {
    if (handle != nullptr) mysql_close(handle);
  }
};

namespace {

MYSQL* connect(const TestServer& s, const char* db) {
  static std::once_flag once;
  // mysql_init would initialise the library by itself, but that is not thread-safe, hence the
  // single guarded call.
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* h = mysql_init(nullptr);
  if (h == nullptr) throw std::runtime_error("mysql_init failed");
  // Text travels as utf8mb4 although the test schema is latin1; the server converts between them.
  mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned int timeout = 10;
  mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (mysql_real_connect(h, s.host.c_str(), s.user.c_str(), s.password.c_str(), db, static_cast<unsigned>(s.port),
                         nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
    // Copied first because the message lives in the handle that mysql_close frees.
    std::string err = mysql_error(h);
    mysql_close(h);
    throw std::runtime_error("test database connect: " + err);
  }
  return h;
}

// Runs a multi-statement text and drains every result; the error text of the first failure.
std::optional<std::string> run_all(MYSQL* h, std::string_view sql) {
  // Pending results must be read before the connection accepts another statement. Statements
  // before a failing one have already run, so an error does not mean that nothing changed.
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) return std::string(mysql_error(h));
  for (;;) {
    // No result set with a field count of 0 means a statement such as INSERT; a nonzero count
    // means that fetching the result failed.
    if (MYSQL_RES* res = mysql_store_result(h)) mysql_free_result(res);
    else if (mysql_field_count(h) != 0) return std::string(mysql_error(h));
    const int next = mysql_next_result(h);
    if (next == -1) return std::nullopt;
    if (next > 0) return std::string(mysql_error(h));
  }
}

}  // namespace

TestDatabase::TestDatabase(std::string_view prefix) {
  auto server = LoadTestServer();
  if (!server) throw std::runtime_error("QUINTARO_TEST_DB_FILE is not set or unreadable");
  server_ = *server;
  name_ = unique_name(prefix);
  conn_ = std::make_unique<Conn>();
  conn_->handle = connect(server_, nullptr);
  // USE makes the new schema the default for later Exec and Query calls on this connection. If
  // this step throws, the destructor does not run, but conn_ still closes the handle.
  if (auto err = run_all(conn_->handle, fmt::format("CREATE DATABASE `{}` CHARACTER SET latin1 COLLATE latin1_swedish_ci; "
                                                    "USE `{}`",
                                                    name_, name_))) {
    throw std::runtime_error("create test database: " + *err);
  }
}

TestDatabase::~TestDatabase() {
  if (conn_ && conn_->handle != nullptr) {
    // A test may leave tables locked or the session in a strange state; drop from a clean session.
    mysql_close(conn_->handle);
    // Cleared so that Conn's destructor does not close the handle a second time.
    conn_->handle = nullptr;
    // connect() can throw, and an exception leaving a destructor would end the program.
    try {
      Conn c;
      c.handle = connect(server_, nullptr);
      run_all(c.handle, fmt::format("DROP DATABASE IF EXISTS `{}`", name_));
    } catch (const std::exception&) {
      // The whole server is thrown away after the run; a leftover schema harms nobody.
    }
  }
}

std::string TestDatabase::dsn() const {
  return fmt::format("{}:{}@tcp({}:{})/{}?parseTime=true&charset=utf8mb4&loc=Local&timeout=5s", server_.user,
                     server_.password, server_.host, server_.port, name_);
}

bool TestDatabase::Exec(std::string_view sql) {
  if (auto err = run_all(conn_->handle, sql)) {
    ADD_FAILURE() << "test database exec failed: " << *err << "\n  in: " << sql.substr(0, 500);
    return false;
  }
  return true;
}

bool TestDatabase::ExecFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << file;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return Exec(ss.str());
}

std::vector<SqlRow> TestDatabase::Query(std::string_view sql) {
  std::vector<SqlRow> rows;
  MYSQL* h = conn_->handle;
  if (mysql_real_query(h, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "test database query failed: " << mysql_error(h) << "\n  in: " << sql;
    return rows;
  }
  MYSQL_RES* res = mysql_store_result(h);
  if (res == nullptr) {
    if (mysql_field_count(h) != 0) ADD_FAILURE() << "test database query failed: " << mysql_error(h);
    return rows;
  }
  const unsigned n = mysql_num_fields(res);
  while (MYSQL_ROW r = mysql_fetch_row(res)) {
    // The lengths are needed because a value may hold zero bytes. SQL NULL becomes nullopt,
    // distinct from an empty string.
    const unsigned long* lengths = mysql_fetch_lengths(res);
    SqlRow row;
    row.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      if (r[i] == nullptr) row.emplace_back(std::nullopt);
      else row.emplace_back(std::string(r[i], lengths[i]));
    }
    rows.push_back(std::move(row));
  }
  mysql_free_result(res);
  // A multi-statement text may have left further results.
  while (mysql_next_result(h) == 0) {
    if (MYSQL_RES* extra = mysql_store_result(h)) mysql_free_result(extra);
  }
  return rows;
}

// No row and a NULL value both give nullopt; rows and columns after the first are ignored.
std::optional<std::string> TestDatabase::Scalar(std::string_view sql) {
  auto rows = Query(sql);
  if (rows.empty() || rows.front().empty()) return std::nullopt;
  return rows.front().front();
}

std::string TestDatabase::DataDir() { return Scalar("SELECT @@datadir").value_or(""); }

void DatabaseTest::SetUp() {
  // GTEST_SKIP returns from SetUp, so db_ stays empty and the test body does not run; the reset()
  // in TearDown accepts that.
  if (!LoadTestServer()) GTEST_SKIP() << "QUINTARO_TEST_DB_FILE not set: no test database";
  db_ = std::make_unique<TestDatabase>();
}

void DatabaseTest::TearDown() { db_.reset(); }

}  // namespace quintaro::testsupport
