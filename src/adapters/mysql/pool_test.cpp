/*
 * Runs the connection pool against a live test database and checks it from two sides. Statements
 * go through a pool built by OpenPool, while db(), the fixture's own session, creates tables,
 * holds locks, kills connections and reads what the server really stored. The tests rely on that
 * separation: a row db() cannot see is uncommitted, and a lock db() holds blocks the pool. Stats()
 * then shows whether connections were returned, kept or closed. Several checks need real time to
 * pass, so their sleeps and timeouts are part of the test.
 */
#include "adapters/mysql/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

using namespace std::chrono_literals;
using testsupport::DatabaseTest;

class PoolTest : public DatabaseTest {
 protected:
  // Uses EXPECT because ASSERT macros only work in functions returning void. A failed open gives
  // nullptr, so a caller has to assert the pool before using it.
  std::shared_ptr<Pool> OpenPool(PoolLimits limits = {}) {
    auto params = ParseDSN(db().dsn());
    EXPECT_TRUE(params);
    auto pool = Pool::Open(*params, limits);
    EXPECT_TRUE(pool) << pool.error().message();
    return pool ? *pool : nullptr;
  }
  core::Context ctx_ = core::Context::Background();
};

TEST_F(PoolTest, BindsAndReadsTypedNullableValues) {
  ASSERT_TRUE(db().Exec(
      "CREATE TABLE t (COD INT NOT NULL AUTO_INCREMENT PRIMARY KEY, NOME VARCHAR(40), OBS BLOB, VALOR DECIMAL(10,2),"
      " QUANT DOUBLE, DATAHORA DATETIME NULL) ENGINE=MyISAM DEFAULT CHARSET=latin1"));
  auto pool = OpenPool();
  ASSERT_TRUE(pool);

  // 2025-03-04 15:04:05 on the system clock, which counts in UTC. The column receives the local
  // equivalent, worked out again near the end of the test.
  const Time when = std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + 15h + 4min + 5s;
  // The lone E9 and 80 bytes are not valid UTF-8, so a character-set conversion on the way in or
  // out would show up as changed bytes.
  const std::string cp1252 = "caf\xE9 \x80";  // "café €" in Windows-1252
  // The bound types differ from the column types on purpose: an int goes into a DOUBLE, a double
  // into a DECIMAL(10,2).
  auto ins = pool->Exec(ctx_, "INSERT INTO t (NOME, OBS, VALOR, QUANT, DATAHORA) VALUES (?, ?, ?, ?, ?)",
                        "café", Blob{cp1252}, 12.5, 2, when);
  ASSERT_TRUE(ins) << ins.error().message();
  EXPECT_EQ(ins->rows_affected, 1u);
  EXPECT_EQ(ins->last_insert_id, 1u);
  // An empty optional binds as NULL. This becomes row 2, which the NULL checks below read.
  ASSERT_TRUE(pool->Exec(ctx_, "INSERT INTO t (NOME) VALUES (?)", std::optional<std::string>{}));

  // Text is converted to the column's character set; blob bytes arrive unchanged.
  EXPECT_EQ(db().Scalar("SELECT HEX(NOME) FROM t WHERE COD = 1"), "636166E9");
  EXPECT_EQ(db().Scalar("SELECT HEX(OBS) FROM t WHERE COD = 1"), "636166E92080");
  // A local wall-clock time goes in as written.
  ASSERT_TRUE(pool->Exec(ctx_, "UPDATE t SET DATAHORA = ? WHERE COD = 2", Time{}));

  // The same row is read once with a bound argument and once as plain text, because the two take
  // different routes to the server and must decode to the same values.
  for (const char* sql : {"SELECT cod, NOME, OBS, VALOR, QUANT, DATAHORA FROM t WHERE COD = ?",
                          "SELECT cod, NOME, OBS, VALOR, QUANT, DATAHORA FROM t WHERE COD = 1"}) {
    auto rows = std::string_view(sql).ends_with("?") ? pool->Query(ctx_, sql, 1) : pool->Query(ctx_, sql);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    const Row& r = rows->front();
    // The query spells the column "cod" and the lookups use "COD" and "nome", so names have to
    // match without regard to case.
    EXPECT_EQ(r.Get<int>("COD").value(), 1) << sql;
    EXPECT_EQ(r.Get<std::string>("nome").value(), "café") << sql;
    EXPECT_EQ(r.Get<Blob>("OBS").value().bytes, cp1252) << sql;
    EXPECT_DOUBLE_EQ(r.Get<double>("VALOR").value(), 12.5) << sql;
    // Read as text, a DECIMAL keeps the column's scale: 12.5 stored with two decimals comes back
    // as "12.50".
    EXPECT_EQ(r.Get<std::string>("VALOR").value(), "12.50") << sql;
    EXPECT_EQ(r.Get<std::int64_t>("QUANT").value(), 2) << sql;
    EXPECT_EQ(r.Get<Time>("DATAHORA").value(), when) << sql;
    // An unknown column gives a failed result, not an exception or a default value.
    EXPECT_FALSE(r.Get<int>("MISSING")) << sql;
    // Scan fills its targets by position and accepts fewer targets than columns, here two of six.
    std::int64_t cod = 0;
    std::string nome;
    ASSERT_TRUE(r.Scan(cod, nome));
    EXPECT_EQ(cod, 1);
    EXPECT_EQ(nome, "café");
  }
  // Formats the same instant through localtime_r and compares it with the text the server holds,
  // which proves the local time was stored without relying on the pool's own decoding.
  auto local = db().Scalar("SELECT DATE_FORMAT(DATAHORA, '%Y-%m-%d %H:%i:%s') FROM t WHERE COD = 1");
  char expect[32];
  const std::time_t tt = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::strftime(expect, sizeof expect, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(local, expect);

  auto row = pool->QueryRow(ctx_, "SELECT NOME, DATAHORA FROM t WHERE COD = ?", 2);
  ASSERT_TRUE(row && *row);
  // A NULL can only be read through an optional. Asking for a plain string fails, so NULL cannot
  // pass for empty text.
  EXPECT_EQ((*row)->Get<std::optional<std::string>>("NOME").value(), std::nullopt);
  EXPECT_FALSE((*row)->Get<std::string>("NOME"));
  EXPECT_EQ((*row)->Get<Time>("DATAHORA").value(), Time{});
  // Finding no row is a success holding an empty optional, so callers must test both levels before
  // dereferencing.
  auto none = pool->QueryRow(ctx_, "SELECT NOME FROM t WHERE COD = ?", 99);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // The affected count is of rows changed: writing the value a row holds changes nothing.
  EXPECT_EQ(pool->Exec(ctx_, "UPDATE t SET NOME = ? WHERE COD = 1", "café")->rows_affected, 0u);
  EXPECT_EQ(pool->Exec(ctx_, "UPDATE t SET NOME = ? WHERE COD = 1", "chá")->rows_affected, 1u);

  // 1146 is the server's error number for a table that does not exist; it has to survive into the
  // message.
  auto bad = pool->Exec(ctx_, "INSERT INTO nope VALUES (?)", 1);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("1146"), std::string::npos) << bad.error().message();
  // Two placeholders but one argument: the call must fail and not run with a value left unbound.
  auto wrong_count = pool->Exec(ctx_, "UPDATE t SET NOME = ? WHERE COD = ?", "x");
  ASSERT_FALSE(wrong_count);
}

TEST_F(PoolTest, TransactionPinsOneConnectionAndRollsBackWhenDropped) {
  // InnoDB is required here, since MyISAM tables ignore transactions and the rollback would have
  // no effect.
  ASSERT_TRUE(db().Exec("CREATE TABLE k (A INT) ENGINE=InnoDB"));
  auto pool = OpenPool();
  ASSERT_TRUE(pool);
  {
    // This transaction goes out of scope without a commit, and its destructor has to undo the
    // insert.
    auto tx = pool->Begin(ctx_);
    ASSERT_TRUE(tx) << tx.error().message();
    auto id1 = tx->QueryRow(ctx_, "SELECT CONNECTION_ID() AS ID");
    ASSERT_TRUE(tx->Exec(ctx_, "INSERT INTO k VALUES (?)", 1));
    auto id2 = tx->QueryRow(ctx_, "SELECT CONNECTION_ID() AS ID");
    // Equal ids on both sides of the insert show that the transaction stays on one server session.
    EXPECT_EQ((*id1)->Get<std::int64_t>("ID").value(), (*id2)->Get<std::int64_t>("ID").value());
    EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM k"), "0");  // not visible before commit
  }
  EXPECT_EQ(pool->QueryRow(ctx_, "SELECT COUNT(*) AS N FROM k").value()->Get<int>("N").value(), 0);

  auto tx = pool->Begin(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->Exec(ctx_, "INSERT INTO k VALUES (?)", 2));
  ASSERT_TRUE(tx->Commit());
  // A commit ends the transaction, so a second commit and a later statement both fail. Had the
  // insert of 3 run, the sum below would be 5 and not 2.
  EXPECT_FALSE(tx->Commit());
  EXPECT_FALSE(tx->Exec(ctx_, "INSERT INTO k VALUES (3)"));
  EXPECT_EQ(db().Scalar("SELECT SUM(A) FROM k"), "2");
  // The connection is back in the pool although the finished tx object is still alive.
  EXPECT_EQ(pool->Stats().in_use, 0);
}

TEST_F(PoolTest, StatementPastItsDeadlineIsStoppedAndThePoolStaysUsable) {
  ASSERT_TRUE(db().Exec("CREATE TABLE lk (A INT) ENGINE=MyISAM; INSERT INTO lk VALUES (1)"));
  auto pool = OpenPool();
  ASSERT_TRUE(pool);
  // The write lock belongs to db()'s session, so a SELECT from the pool blocks until UNLOCK
  // TABLES, well past the deadline.
  ASSERT_TRUE(db().Exec("LOCK TABLES lk WRITE"));

  // Statements with and without arguments are executed differently, so the deadline is tried on
  // both.
  for (bool with_args : {false, true}) {
    auto [ctx, cancel] = core::WithTimeout(ctx_, 400ms);
    const auto start = std::chrono::steady_clock::now();
    auto r = with_args ? pool->Query(ctx, "SELECT A FROM lk WHERE A = ?", 1) : pool->Query(ctx, "SELECT A FROM lk");
    const auto took = std::chrono::steady_clock::now() - start;
    // Called only after the query has returned, so the error comes from the deadline and not from
    // a cancellation.
    cancel();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "context deadline exceeded");
    EXPECT_TRUE(core::Is(r.error(), core::ErrDeadlineExceeded));
    // The lower bound leaves 10 ms for clock differences. The upper one shows the call gave up
    // near 400 ms and did not wait for the lock.
    EXPECT_GE(took, 390ms);
    EXPECT_LT(took, 1500ms);
  }
  ASSERT_TRUE(db().Exec("UNLOCK TABLES"));
  EXPECT_EQ(pool->Stats().in_use, 0);
  auto after = pool->QueryRow(ctx_, "SELECT COUNT(*) AS N FROM lk");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ((*after)->Get<int>("N").value(), 1);
  // The interrupted statements did not leave their sessions behind on the server.
  EXPECT_EQ(db().Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT A FROM lk%'"),
            "0");
}

TEST_F(PoolTest, WaitingForAConnectionEndsWithTheContext) {
  // With a single connection allowed, the open transaction below holds the only slot and the next
  // Exec has to wait.
  auto pool = OpenPool(PoolLimits{.max_open = 1, .max_idle = 1, .max_lifetime = std::chrono::minutes(5), .max_idle_time = std::chrono::minutes(2)});
  ASSERT_TRUE(pool);
  auto tx = pool->Begin(ctx_);
  ASSERT_TRUE(tx);
  auto [ctx, cancel] = core::WithTimeout(ctx_, 200ms);
  auto r = pool->Exec(ctx, "DO 1");
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(core::Is(r.error(), core::ErrDeadlineExceeded));
  // Rolling back frees the slot, so the same statement now succeeds, still on one open connection.
  ASSERT_TRUE(tx->Rollback());
  EXPECT_TRUE(pool->Exec(ctx_, "DO 1"));
  EXPECT_EQ(pool->Stats().open, 1);
}

TEST_F(PoolTest, OpenFailsClearly) {
  auto empty = Pool::Open("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "mysql: DSN vazio");

  auto params = ParseDSN(db().dsn());
  ASSERT_TRUE(params);
  // Only the password is changed, so the server itself refuses the login with error 1045.
  params->password = "wrong-secret-pw";
  auto denied = Pool::Open(*params);
  ASSERT_FALSE(denied);
  EXPECT_NE(denied.error().message().find("1045"), std::string::npos) << denied.error().message();
  // The message must never carry the password, as errors end up in logs.
  EXPECT_EQ(denied.error().message().find("wrong-secret-pw"), std::string::npos);

  auto pool = OpenPool();
  ASSERT_TRUE(pool);
  // Closing leaves the pool object valid; later statements fail with ErrPoolClosed.
  pool->Close();
  auto closed = pool->Exec(ctx_, "DO 1");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(core::Is(closed.error(), ErrPoolClosed));
}

}  // namespace
}  // namespace quintaro::mysql

namespace quintaro::mysql {
namespace {

TEST_F(PoolTest, NeverOpensMoreThanTheLimitAndDropsIdleConnections) {
  auto pool = OpenPool(PoolLimits{.max_open = 3,
                                  .max_idle = 2,
                                  .max_lifetime = std::chrono::minutes(5),
                                  .max_idle_time = std::chrono::milliseconds(300)});
  ASSERT_TRUE(pool);
  std::atomic<int> ok{0};
  std::atomic<int> max_open{0};
  {
    // The jthreads join when this block ends, so the counters are final before they are checked.
    std::vector<std::jthread> workers;
    for (int i = 0; i < 8; ++i) {
      workers.emplace_back([&] {
        // Eight sleeps of 0.1 s over at most three connections force some workers to queue, and
        // all eight must still succeed.
        auto r = pool->QueryRow(ctx_, "SELECT SLEEP(?) AS S", 0.1);
        if (r && *r) ok++;
        int seen = pool->Stats().open;
        int prev = max_open.load();
        // Raises the shared maximum without a lock. A failed exchange reloads prev, so if another
        // worker has already stored 3 and seen is 3, the loop ends without writing.
        while (seen > prev && !max_open.compare_exchange_weak(prev, seen)) {
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 8);
  EXPECT_LE(max_open.load(), 3);
  EXPECT_LE(pool->Stats().idle, 2);
  // Idle connections past their idle time are closed by the pool's own sweep.
  std::this_thread::sleep_for(1500ms);
  // 1500 ms is well past the 300 ms idle limit, so even the two connections allowed to idle are
  // gone. The next statement must open a new one.
  EXPECT_EQ(pool->Stats().open, 0);
  EXPECT_TRUE(pool->Exec(ctx_, "DO 1"));
}

TEST_F(PoolTest, AConnectionTheServerDroppedIsReplacedNotReused) {
  auto pool = OpenPool();
  ASSERT_TRUE(pool);
  auto id = pool->QueryRow(ctx_, "SELECT CONNECTION_ID() AS ID");
  ASSERT_TRUE(id && *id);
  const auto old_id = (*id)->Get<std::int64_t>("ID").value();
  ASSERT_TRUE(db().Exec("KILL " + std::to_string(old_id)));
  // Gives the server time to close the killed session's socket before the pool is used again.
  std::this_thread::sleep_for(100ms);
  // The idle connection is dead; the statement goes to a fresh one.
  auto again = pool->QueryRow(ctx_, "SELECT CONNECTION_ID() AS ID, ? AS X", 7);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_NE((*again)->Get<std::int64_t>("ID").value(), old_id);
  EXPECT_EQ((*again)->Get<int>("X").value(), 7);
  // Still one open connection: the dead one was dropped from the count when its replacement was
  // opened.
  EXPECT_EQ(pool->Stats().open, 1);

  // A statement without arguments, or a transaction, on a connection dropped while it sat idle (as
  // a server restart drops them all): it is checked before use, so the caller never sees it.
  const auto second_id = (*again)->Get<std::int64_t>("ID").value();
  ASSERT_TRUE(db().Exec("KILL " + std::to_string(second_id)));
  std::this_thread::sleep_for(2500ms);
  auto text = pool->QueryRow(ctx_, "SELECT CONNECTION_ID() AS ID");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE((*text)->Get<std::int64_t>("ID").value(), second_id);
  // Kills the replacement too, so that Begin, and not a query, is the first to meet a dead
  // connection.
  ASSERT_TRUE(db().Exec("KILL " + std::to_string((*text)->Get<std::int64_t>("ID").value())));
  std::this_thread::sleep_for(2500ms);
  auto tx = pool->Begin(ctx_);
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_TRUE(tx->Commit());
  EXPECT_EQ(pool->Stats().open, 1);
}

// An import runs the same statements every time: each is prepared once per connection, kept, and
// prepared afresh only when its handle (or its connection) is gone.
TEST_F(PoolTest, StatementsArePreparedOncePerConnectionAndAfreshWhenForgotten) {
  ASSERT_TRUE(db().Exec("CREATE TABLE t (COD INT, NOME VARCHAR(20)) ENGINE=MyISAM; INSERT INTO t VALUES (1, 'um')"));
  // One connection at most, so each statement runs in the same session and the session's prepare
  // counter covers them all.
  auto pool = OpenPool(PoolLimits{.max_open = 1, .max_idle = 1});
  ASSERT_TRUE(pool);
  // SHOW STATUS returns name and value, hence index 1. The query has no arguments and is not
  // prepared itself, so reading the counter does not change it. -1 means the read failed.
  auto prepares = [&] {
    auto row = pool->QueryRow(ctx_, "SHOW SESSION STATUS LIKE 'Com_stmt_prepare'");
    return row && *row ? (*row)->Get<std::int64_t>(1).value_or(-1) : -1;
  };
  // Failures come back as text, so a failed comparison prints the error itself.
  auto nome = [&] {
    auto row = pool->QueryRow(ctx_, "SELECT NOME FROM t WHERE COD = ?", 1);
    if (!row) return "error: " + row.error().message();
    return *row ? (*row)->Get<std::string>(0).value_or("?") : std::string("no row");
  };
  const auto p0 = prepares();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nome(), "um");
  // Five calls, one prepare: the first call's handle served the other four.
  EXPECT_EQ(prepares() - p0, 1);

  // The table's definition changes under the kept handle.
  ASSERT_TRUE(db().Exec("ALTER TABLE t MODIFY NOME VARCHAR(40); UPDATE t SET NOME = 'um mais longo'; FLUSH TABLES"));
  EXPECT_EQ(nome(), "um mais longo");

  // The server forgets the connection and with it every handle. Its closed socket gives it away
  // at the next checkout, before any cached handle is used: a fresh connection prepares afresh.
  auto id = pool->QueryRow(ctx_, "SELECT CONNECTION_ID()");
  ASSERT_TRUE(id && *id);
  ASSERT_TRUE(db().Exec("KILL " + std::to_string((*id)->Get<std::int64_t>(0).value())));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(nome(), "um mais longo");
  // A new session counts from zero, so exactly 1 shows that nome() prepared its statement again on
  // the new connection.
  EXPECT_EQ(prepares(), 1);
  EXPECT_EQ(pool->Stats().open, 1);
}

}  // namespace
}  // namespace quintaro::mysql
