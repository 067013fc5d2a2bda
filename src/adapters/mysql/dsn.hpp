#pragma once
// The database address of the configuration ("user:password@tcp(host:port)/db?parseTime=true&
// charset=utf8mb4&loc=Local&timeout=5s") read into connection parameters once. Code that has the
// parts at hand (host, user, password from settings) fills ConnParams directly instead of pasting
// them into an address and parsing it back, so a password holding '@', '/' or '?' stays intact.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::mysql {

struct ConnParams {
  std::string user;
  std::string password;
  // "tcp" (host and port) or "unix" (socket).
  std::string net = "tcp";
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string socket;
  std::string database;
  // Character set of the connection; text arguments are converted by the server from it.
  std::string charset = "utf8mb4";
  // Whether DATE/DATETIME/TIMESTAMP columns are read as instants (Time) rather than as text.
  bool parse_time = false;
  // Zone of the wall-clock times stored in DATETIME columns: the process's local zone or UTC.
  bool local_time = false;
  // Whether the address names that zone ("loc"); without it times are read as UTC, which the ERP's
  // local wall-clock times are not.
  bool zone_given = false;
  std::chrono::milliseconds connect_timeout{0};  // 0: the client's default
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
};

// Reads "[user[:password]@][net[(address)]]/dbname[?param=value&...]". Known parameters: parseTime,
// charset (first of a list), loc ("Local" or "UTC"), timeout, readTimeout, writeTimeout (durations
// such as "5s", "500ms"). Other parameters are ignored. Errors never repeat the password.
core::Result<ConnParams> ParseDSN(std::string_view dsn);

}  // namespace quintaro::mysql
