#pragma once
// One client connection (internal to this module: the only header besides connection.cpp that
// would need the Connector/C types keeps them behind an opaque handle).
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "adapters/mysql/dsn.hpp"
#include "adapters/mysql/pool.hpp"
#include "core/error.hpp"

namespace quintaro::mysql::detail {

// mysql_library_init once per process (thread-safe) and mysql_thread_init once per calling thread
// (with mysql_thread_end at thread exit). Called before any client call.
void EnsureClientThread();

// Used when the address sets none. A statement whose context has no deadline runs under
// kDefaultStatementDeadline (the pool interrupts it then); the socket time-outs lie above it, so
// they only end a call the pool could not interrupt.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultStatementDeadline{5 * 60'000};
inline constexpr std::chrono::milliseconds kDefaultIOTimeout{6 * 60'000};

// Prepared statements a connection keeps for reuse.
inline constexpr std::size_t kMaxCachedStatements = 64;

// Why a statement failed, beyond its text.
struct Failure {
  unsigned code = 0;        // server or client error number; 0 for our own errors
  bool broken = false;      // the connection can no longer be trusted
  bool not_sent = false;    // the server never saw the statement (safe to retry elsewhere)
};

class Connection {
 public:
  // `timeout` bounds the connect (the address's own timeout is used when it is shorter).
  static core::Result<std::unique_ptr<Connection>> Connect(const ConnParams& params,
                                                           std::optional<std::chrono::milliseconds> timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement. `rows` receives the result set, when the statement has one and rows is
  // not null. Arguments go through a prepared statement; without arguments plain text is sent.
  core::Result<ExecResult> Run(std::string_view sql, const Args& args, Rows* rows, Failure& failure);
  core::Result<void> Ping(Failure& failure);
  // Whether the socket of an idle connection is quiet, without a round trip. The server never
  // speaks unasked, so anything to read (end of stream, an error, a farewell packet) means it has
  // dropped the session: a restart, a KILL, its idle time-out.
  bool SocketQuiet() const;

  unsigned long ServerThreadID() const { return thread_id_; }
  int Socket() const;

  std::chrono::steady_clock::time_point created() const { return created_; }
  std::chrono::steady_clock::time_point returned = std::chrono::steady_clock::now();

  struct Handle;

 private:
  Connection(std::unique_ptr<Handle> h, const ConnParams& params);
  core::Result<ExecResult> RunText(std::string_view sql, Rows* rows, Failure& failure);
  core::Result<ExecResult> RunPrepared(std::string_view sql, const Args& args, Rows* rows, Failure& failure);

  std::unique_ptr<Handle> h_;
  const ConnParams& params_;
  unsigned long thread_id_ = 0;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

// Sends "KILL QUERY <id>" from a fresh side connection.
core::Result<void> KillQuery(const ConnParams& params, unsigned long thread_id);

}  // namespace quintaro::mysql::detail
