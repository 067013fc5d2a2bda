#include "adapters/mysql/pool.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "adapters/mysql/connection.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {

const core::Error ErrPoolClosed("sql: database is closed");

namespace {

using Clock = std::chrono::steady_clock;
using detail::Connection;
using detail::Failure;

constexpr auto kPingDeadline = std::chrono::seconds(10);
// How long a statement may go on after KILL QUERY before its socket is shut.
constexpr auto kKillGrace = std::chrono::seconds(1);
constexpr auto kWatchPeriod = std::chrono::milliseconds(20);
// An idle connection the server dropped (a restart, a KILL, its idle time-out) must not be handed
// out: the first statement on it would fail with "Lost connection", not provably unsent, so not
// retried. The server closes its end when it drops a session, which the socket shows at once, so
// every checkout looks at the socket (no round trip). What that cannot see is a link that went
// silent without closing (a host gone): a connection idle longer than kIdleCheckAfter is also
// pinged, which settles that within kIdleCheckDeadline. Below it the socket keep-alive is still
// young, and a busy pool's connections are reused far more often than that.
constexpr auto kIdleCheckAfter = std::chrono::seconds(30);
constexpr auto kIdleCheckDeadline = std::chrono::seconds(5);
// The watcher keeps looking at statements in flight every kWatchPeriod for this long after the
// last one ended, so a steady stream of statements need not wake it one by one.
constexpr auto kWatchLinger = std::chrono::seconds(1);

const core::Error ErrTxDone("sql: transaction has already been committed or rolled back");

}  // namespace

struct Pool::Impl {
  ConnParams params;
  PoolLimits limits;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Connection>> idle;  // most recently returned at the back
  int open = 0;
  int in_use = 0;
  bool closed = false;

  // Statements in flight, watched for their context ending.
  struct Op {
    const core::Context& ctx;
    // Where the context sets no deadline, the statement is stopped at this one.
    std::optional<Clock::time_point> limit;
    // Taken when the statement starts, so the watcher never touches the client handle in use.
    unsigned long thread_id = 0;
    int socket = -1;
    bool killed = false;
    bool shut = false;
    Clock::time_point killed_at{};

    bool Ended(Clock::time_point now) const { return (limit && now >= *limit) || ctx.Done(); }
  };
  std::mutex ops_mu;
  std::condition_variable_any ops_cv;
  std::list<Op*> ops;
  std::uint64_t ops_added = 0;
  bool watcher_polling = false;  // the watcher looks at `ops` every kWatchPeriod without being woken
  Clock::time_point last_op_end{};
  std::jthread watcher;

  Impl(ConnParams p, PoolLimits l) : params(std::move(p)), limits(l) {
    watcher = std::jthread([this](std::stop_token st) { Watch(st); });
  }
  ~Impl() {
    watcher.request_stop();
    ops_cv.notify_all();
    if (watcher.joinable()) watcher.join();
  }

  bool Expired(const Connection& c, Clock::time_point now) const {
    return (limits.max_lifetime.count() > 0 && now - c.created() >= limits.max_lifetime) ||
           (limits.max_idle_time.count() > 0 && now - c.returned >= limits.max_idle_time);
  }

  core::Result<std::unique_ptr<Connection>> Acquire(const core::Context& ctx, bool& reused) {
    std::vector<std::unique_ptr<Connection>> stale;  // closed outside the lock
    std::unique_lock lk(mu);
    for (;;) {
      if (closed) return core::Fail(ErrPoolClosed);
      if (auto e = ctx.Err()) return core::Fail(*e);
      const auto now = Clock::now();
      while (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        if (Expired(*c, now) || !c->SocketQuiet()) {
          --open;
          stale.push_back(std::move(c));
          continue;
        }
        ++in_use;
        if (now - c->returned >= kIdleCheckAfter) {
          lk.unlock();
          const bool alive = StillAlive(ctx, *c);
          lk.lock();
          if (!alive) {
            --in_use;
            --open;
            stale.push_back(std::move(c));
            cv.notify_one();
            if (closed) return core::Fail(ErrPoolClosed);
            if (auto e = ctx.Err()) return core::Fail(*e);
            continue;
          }
        }
        reused = true;
        return c;
      }
      if (open < limits.max_open) {
        ++open;
        ++in_use;
        lk.unlock();
        stale.clear();
        std::optional<std::chrono::milliseconds> timeout;
        if (auto rem = ctx.Remaining()) timeout = std::chrono::ceil<std::chrono::milliseconds>(*rem);
        auto c = Connection::Connect(params, timeout);
        if (!c) {
          lk.lock();
          --open;
          --in_use;
          cv.notify_one();
          if (auto e = ctx.Err()) return core::Fail(*e);
          return std::unexpected(c.error());
        }
        reused = false;
        return std::move(*c);
      }
      cv.wait_for(lk, kWatchPeriod);
    }
  }

  bool StillAlive(const core::Context& ctx, Connection& c) {
    auto [pctx, cancel] = core::WithTimeout(ctx, kIdleCheckDeadline);
    Failure failure;
    auto r = Watched(pctx, c, failure, [&] { return c.Ping(failure); });
    cancel();
    return r.has_value();
  }

  void Release(std::unique_ptr<Connection> c, bool discard) {
    std::unique_ptr<Connection> to_close;
    {
      std::lock_guard lk(mu);
      --in_use;
      const auto now = Clock::now();
      if (discard || closed || now - c->created() >= limits.max_lifetime ||
          static_cast<int>(idle.size()) >= limits.max_idle) {
        --open;
        to_close = std::move(c);
      } else {
        c->returned = now;
        idle.push_back(std::move(c));
      }
    }
    cv.notify_one();
  }

  // Runs one statement on `conn` while the watcher interrupts it should `ctx` end. A statement
  // that was interrupted answers with the context's error and leaves the connection broken.
  template <class F>
  auto Watched(const core::Context& ctx, Connection& conn, Failure& failure, F&& body,
               std::optional<Clock::time_point> limit = std::nullopt) -> decltype(body()) {
    Op op{ctx, limit, conn.ServerThreadID(), conn.Socket()};
    bool wake = false;
    {
      std::lock_guard lk(ops_mu);
      ops.push_back(&op);
      ++ops_added;
      wake = !watcher_polling;
    }
    if (wake) ops_cv.notify_all();
    auto r = body();
    bool killed = false;
    {
      std::lock_guard lk(ops_mu);
      ops.remove(&op);
      killed = op.killed;
      last_op_end = Clock::now();
    }
    if (killed) {
      failure.broken = true;
      failure.not_sent = false;
      if (auto e = ctx.Err()) return core::Fail(*e);
      if (limit) return core::Fail(core::ErrDeadlineExceeded);
    }
    return r;
  }

  core::Result<ExecResult> RunOn(const core::Context& ctx, Connection& conn, std::string_view sql, const Args& args,
                                 Rows* rows, Failure& failure) {
    if (auto e = ctx.Err()) return core::Fail(*e);
    // No caller may hold a connection for ever: a start-up step or a loop that passes a bare
    // context still has its statement interrupted eventually.
    std::optional<Clock::time_point> limit;
    if (!ctx.Deadline()) limit = Clock::now() + detail::kDefaultStatementDeadline;
    return Watched(ctx, conn, failure, [&] { return conn.Run(sql, args, rows, failure); }, limit);
  }

  core::Result<ExecResult> Run(const core::Context& ctx, std::string_view sql, const Args& args, Rows* rows) {
    for (int attempt = 0;; ++attempt) {
      bool reused = false;
      auto conn = Acquire(ctx, reused);
      if (!conn) return std::unexpected(conn.error());
      Failure failure;
      auto r = RunOn(ctx, **conn, sql, args, rows, failure);
      Release(std::move(*conn), failure.broken);
      // An idle connection the server had already dropped: the statement never ran, so it is
      // safe to send it once more on another connection.
      if (!r && failure.not_sent && reused && attempt == 0) {
        if (rows != nullptr) rows->clear();
        continue;
      }
      return r;
    }
  }

  void Watch(std::stop_token st) {
    detail::EnsureClientThread();
    auto last_sweep = Clock::now();
    std::unique_lock lk(ops_mu);
    while (!st.stop_requested()) {
      const auto now = Clock::now();
      std::vector<unsigned long> to_kill;
      for (Op* op : ops) {
        if (!op->killed) {
          if (op->Ended(now)) {
            op->killed = true;
            op->killed_at = now;
            to_kill.push_back(op->thread_id);
          }
        } else if (!op->shut && now - op->killed_at >= kKillGrace) {
          // The server did not stop it (or could not be reached): cut the connection. Done under
          // the lock, so the socket cannot have been closed and reused meanwhile.
          ::shutdown(op->socket, SHUT_RDWR);
          op->shut = true;
        }
      }
      if (!to_kill.empty()) {
        lk.unlock();
        std::vector<unsigned long> failed;
        for (auto id : to_kill) {
          if (!detail::KillQuery(params, id)) failed.push_back(id);
        }
        lk.lock();
        if (!failed.empty()) {
          for (Op* op : ops) {
            for (auto id : failed) {
              if (op->killed && !op->shut && op->thread_id == id) {
                ::shutdown(op->socket, SHUT_RDWR);
                op->shut = true;
              }
            }
          }
        }
        continue;
      }
      if (now - last_sweep >= std::chrono::seconds(1)) {
        last_sweep = now;
        lk.unlock();
        SweepIdle();
        lk.lock();
        continue;
      }
      const auto seen = ops_added;
      watcher_polling = !ops.empty() || now - last_op_end < kWatchLinger;
      const auto period = watcher_polling ? kWatchPeriod : std::chrono::milliseconds(1000);
      ops_cv.wait_for(lk, st, period, [&] { return ops_added != seen; });
    }
  }

  void SweepIdle() {
    std::vector<std::unique_ptr<Connection>> stale;
    {
      std::lock_guard lk(mu);
      const auto now = Clock::now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (Expired(**it, now)) {
          stale.push_back(std::move(*it));
          it = idle.erase(it);
          --open;
        } else {
          ++it;
        }
      }
    }
    if (!stale.empty()) cv.notify_all();
  }
};

bool IsServerError(const core::Error& err, unsigned code) {
  const std::string needle = "Error " + std::to_string(code) + " (";
  return err.message().find(needle) != std::string::npos;
}

// ---- Executor ----

core::Result<std::optional<Row>> Executor::QueryRowArgs(const core::Context& ctx, std::string_view sql,
                                                        const Args& args) {
  auto rows = QueryArgs(ctx, sql, args);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Row>{};
  return std::optional<Row>(std::move(rows->front()));
}

// ---- Pool ----

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Pool::~Pool() { Close(); }

core::Result<std::shared_ptr<Pool>> Pool::Open(std::string_view dsn) {
  if (dsn.empty()) return core::Fail("mysql: DSN vazio");
  auto params = ParseDSN(dsn);
  if (!params) return std::unexpected(params.error());
  return Open(*params);
}

core::Result<std::shared_ptr<Pool>> Pool::Open(const ConnParams& params, PoolLimits limits) {
  std::shared_ptr<Pool> pool(new Pool(std::make_unique<Impl>(params, limits)));
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kPingDeadline);
  auto ping = pool->Ping(ctx);
  cancel();
  if (!ping) {
    pool->Close();
    return std::unexpected(ping.error());
  }
  logging::WithComponent("mysql").Info(
      "pool de conexões aberto",
      {{"max_open_conns", limits.max_open},
       {"max_idle_conns", limits.max_idle},
       {"conn_max_lifetime_min", std::chrono::duration_cast<std::chrono::minutes>(limits.max_lifetime).count()},
       {"conn_max_idle_time_min", std::chrono::duration_cast<std::chrono::minutes>(limits.max_idle_time).count()}});
  return pool;
}

core::Result<ExecResult> Pool::ExecArgs(const core::Context& ctx, std::string_view sql, const Args& args) {
  return impl_->Run(ctx, sql, args, nullptr);
}

core::Result<Rows> Pool::QueryArgs(const core::Context& ctx, std::string_view sql, const Args& args) {
  Rows rows;
  auto r = impl_->Run(ctx, sql, args, &rows);
  if (!r) return std::unexpected(r.error());
  return rows;
}

core::Result<void> Pool::Ping(const core::Context& ctx) {
  bool reused = false;
  auto conn = impl_->Acquire(ctx, reused);
  if (!conn) return std::unexpected(conn.error());
  Failure failure;
  auto r = impl_->Watched(ctx, **conn, failure, [&] { return (*conn)->Ping(failure); });
  impl_->Release(std::move(*conn), !r || failure.broken);
  return r;
}

void Pool::Close() {
  std::deque<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
    idle.swap(impl_->idle);
    impl_->open -= static_cast<int>(idle.size());
  }
  impl_->cv.notify_all();
}

PoolStats Pool::Stats() const {
  std::lock_guard lk(impl_->mu);
  return PoolStats{impl_->open, impl_->in_use, static_cast<int>(impl_->idle.size())};
}

const ConnParams& Pool::params() const { return impl_->params; }

// ---- Tx ----

constexpr auto kFinishWait = std::chrono::seconds(10);

struct Tx::State {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Connection> conn;
  bool broken = false;
  std::vector<std::pair<std::string, Args>> after;

  core::Result<void> Finish(std::string_view sql) {
    if (!conn) return core::Fail(ErrTxDone);
    Failure failure;
    core::Result<void> result;
    if (broken) {
      result = core::Fail("sql: transaction connection lost");
    } else {
      // Bounded on its own: a COMMIT or ROLLBACK that hangs on a stalled link must not hold the
      // caller (or a destructor) for ever; on the deadline the statement is killed as any other.
      auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kFinishWait);
      auto r = pool->impl_->RunOn(ctx, *conn, sql, {}, nullptr, failure);
      if (!r) result = std::unexpected(r.error());
      // Session state (a named lock) must not go back to the pool: when undoing it fails, the
      // connection goes instead, and the server drops the state with the session.
      for (const auto& [stmt, args] : after) {
        if (!result || failure.broken) break;
        Failure f;
        if (auto a = pool->impl_->RunOn(ctx, *conn, stmt, args, nullptr, f); !a) {
          failure.broken = true;
          break;
        }
      }
      cancel();
    }
    after.clear();
    pool->impl_->Release(std::move(conn), broken || failure.broken || !result);
    return result;
  }
};

Tx::Tx(std::unique_ptr<State> s) : state_(std::move(s)) {}
Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->conn) (void)state_->Finish("ROLLBACK");
    state_ = std::move(other.state_);
  }
  return *this;
}
Tx::~Tx() {
  if (state_ && state_->conn) (void)state_->Finish("ROLLBACK");
}

core::Result<Tx> Pool::Begin(const core::Context& ctx) {
  core::Result<std::unique_ptr<Connection>> conn;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    conn = impl_->Acquire(ctx, reused);
    if (!conn) return std::unexpected(conn.error());
    Failure failure;
    auto r = impl_->RunOn(ctx, **conn, "START TRANSACTION", {}, nullptr, failure);
    if (r) break;
    impl_->Release(std::move(*conn), true);
    if (failure.not_sent && reused && attempt == 0) continue;
    return std::unexpected(r.error());
  }
  auto state = std::make_unique<Tx::State>();
  state->pool = shared_from_this();
  state->conn = std::move(*conn);
  return Tx(std::move(state));
}

core::Result<ExecResult> Tx::ExecArgs(const core::Context& ctx, std::string_view sql, const Args& args) {
  if (!state_ || !state_->conn) return core::Fail(ErrTxDone);
  if (state_->broken) return core::Fail("sql: transaction connection lost");
  Failure failure;
  auto r = state_->pool->impl_->RunOn(ctx, *state_->conn, sql, args, nullptr, failure);
  if (failure.broken) state_->broken = true;
  return r;
}

core::Result<Rows> Tx::QueryArgs(const core::Context& ctx, std::string_view sql, const Args& args) {
  if (!state_ || !state_->conn) return core::Fail(ErrTxDone);
  if (state_->broken) return core::Fail("sql: transaction connection lost");
  Failure failure;
  Rows rows;
  auto r = state_->pool->impl_->RunOn(ctx, *state_->conn, sql, args, &rows, failure);
  if (failure.broken) state_->broken = true;
  if (!r) return std::unexpected(r.error());
  return rows;
}

void Tx::AfterFinish(std::string sql, Args args) {
  if (state_ && state_->conn) state_->after.emplace_back(std::move(sql), std::move(args));
}

core::Result<void> Tx::Commit() {
  if (!state_) return core::Fail(ErrTxDone);
  return state_->Finish("COMMIT");
}

core::Result<void> Tx::Rollback() {
  if (!state_) return core::Fail(ErrTxDone);
  return state_->Finish("ROLLBACK");
}

}  // namespace quintaro::mysql
