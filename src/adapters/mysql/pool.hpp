#pragma once
// The one connection pool to the ERP database, shared by every task of the backend.
//
//   auto pool = Pool::Open(dsn);                         // pings with a 10 s deadline
//   auto n = (*pool)->Exec(ctx, "UPDATE ifoodmovimento SET STATUS = ? WHERE COD = ?", "A", cod);
//   n->rows_affected                                     // rows changed (not merely matched)
//   auto rows = (*pool)->Query(ctx, "SELECT ... WHERE PLATAFORMA = ?", plat);
//   auto one = (*pool)->QueryRow(ctx, "SELECT ... LIMIT 1");   // Result<std::optional<Row>>
//   auto tx = (*pool)->Begin(ctx);                       // pins one connection until Commit/Rollback
//   tx->Exec(ctx, ...); tx->Commit();                    // a Tx dropped unfinished rolls back
//
// Arguments are bound to '?' placeholders (never pasted into the text); a statement without
// arguments is sent as plain text, so statements that cannot be prepared (LOCK TABLES, CHECK
// TABLE with every option) work too. Contexts are honoured: waiting for a connection ends with the
// context, and a statement still running when its context ends is interrupted on the server (KILL
// QUERY, then the socket is shut if that did not help); the call then returns the context's error
// and the connection is thrown away. Connections that break are never reused or reconnected.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/mysql/dsn.hpp"
#include "adapters/mysql/row.hpp"
#include "adapters/mysql/value.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {

struct ExecResult {
  std::uint64_t rows_affected = 0;  // rows changed by the statement
  std::uint64_t last_insert_id = 0;
};

struct PoolLimits {
  int max_open = 20;
  int max_idle = 5;
  std::chrono::nanoseconds max_lifetime = std::chrono::minutes(5);
  std::chrono::nanoseconds max_idle_time = std::chrono::minutes(2);
};

struct PoolStats {
  int open = 0;    // connections that exist (idle or in use)
  int in_use = 0;
  int idle = 0;
};

using Args = std::vector<Value>;

template <class... A>
concept BindableArgs = (std::constructible_from<Value, A> && ...);

// The arguments built in place (a braced list would copy every value, texts and blobs included).
template <class... A>
  requires BindableArgs<A...>
Args MakeArgs(A&&... a) {
  Args out;
  out.reserve(sizeof...(A));
  (out.emplace_back(std::forward<A>(a)), ...);
  return out;
}

// What Pool and Tx have in common, so store code can take either.
class Executor {
 public:
  virtual ~Executor() = default;

  virtual core::Result<ExecResult> ExecArgs(const core::Context& ctx, std::string_view sql, const Args& args) = 0;
  virtual core::Result<Rows> QueryArgs(const core::Context& ctx, std::string_view sql, const Args& args) = 0;

  template <class... A>
    requires BindableArgs<A...>
  core::Result<ExecResult> Exec(const core::Context& ctx, std::string_view sql, A&&... args) {
    return ExecArgs(ctx, sql, MakeArgs(std::forward<A>(args)...));
  }
  template <class... A>
    requires BindableArgs<A...>
  core::Result<Rows> Query(const core::Context& ctx, std::string_view sql, A&&... args) {
    return QueryArgs(ctx, sql, MakeArgs(std::forward<A>(args)...));
  }
  // The first row, or nullopt when there is none ("not found" is not an error).
  template <class... A>
    requires BindableArgs<A...>
  core::Result<std::optional<Row>> QueryRow(const core::Context& ctx, std::string_view sql, A&&... args) {
    return QueryRowArgs(ctx, sql, MakeArgs(std::forward<A>(args)...));
  }
  core::Result<std::optional<Row>> QueryRowArgs(const core::Context& ctx, std::string_view sql, const Args& args);
};

class Pool;

// A transaction on one pinned connection. Not for concurrent use. Dropping an unfinished Tx rolls
// it back. Note that the ERP's MyISAM tables ignore ROLLBACK.
class Tx final : public Executor {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx() override;

  core::Result<ExecResult> ExecArgs(const core::Context& ctx, std::string_view sql, const Args& args) override;
  core::Result<Rows> QueryArgs(const core::Context& ctx, std::string_view sql, const Args& args) override;

  core::Result<void> Commit();
  core::Result<void> Rollback();

  // A statement run on this connection right after the COMMIT or ROLLBACK (also the implicit one
  // of an unfinished Tx), such as releasing a named lock taken inside the transaction. When it
  // fails, the connection is thrown away rather than handed back with that session state.
  void AfterFinish(std::string sql, Args args = {});

  struct State;

 private:
  friend class Pool;
  explicit Tx(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

class Pool final : public Executor, public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool and pings the server within 10 s. An empty address fails with
  // "mysql: DSN vazio"; connection and ping errors are returned as they are.
  static core::Result<std::shared_ptr<Pool>> Open(std::string_view dsn);
  static core::Result<std::shared_ptr<Pool>> Open(const ConnParams& params, PoolLimits limits = {});

  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  core::Result<ExecResult> ExecArgs(const core::Context& ctx, std::string_view sql, const Args& args) override;
  core::Result<Rows> QueryArgs(const core::Context& ctx, std::string_view sql, const Args& args) override;

  core::Result<Tx> Begin(const core::Context& ctx);

  core::Result<void> Ping(const core::Context& ctx);
  core::Result<void> PingContext(const core::Context& ctx) { return Ping(ctx); }

  // Closes idle connections now and the others when they are handed back; later calls fail.
  void Close();

  PoolStats Stats() const;
  const ConnParams& params() const;

  struct Impl;

 private:
  friend class Tx;
  explicit Pool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "sql: database is closed"
extern const core::Error ErrPoolClosed;

// Whether the error (or the error it wraps) is the server's error number `code`, such as 1062 for a
// duplicate key or 1146 for a missing table. Statement errors read "Error <code> (<state>): <text>".
bool IsServerError(const core::Error& err, unsigned code);

}  // namespace quintaro::mysql
