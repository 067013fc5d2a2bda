// Import throughput: one 10-line, 2-payment order imported through the store, against the same
// statements sent through bare Connector/C prepared statements (prepared once, no pool, no
// sanitising, no normalisation, no logging). Needs the throwaway test database:
//
//   scripts/test-db start /tmp/qdb
//   QUINTARO_TEST_DB_FILE=/tmp/qdb/conn.env build/<name>/src/adapters/mysql/mysql_bench
//
// Each iteration puts the order back at "X" (untimed: the import refuses an order past it) and
// imports it. Prints, for both paths, orders per second, process CPU per order and, from the
// server's session counters, the statements executed and the prepares per import (counted after
// one warm-up import); then the ratio.
// The store runs on a pool of one connection so that one session carries all of its statements.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "adapters/mysql/integration_repo.hpp"
#include "support/test_db.hpp"

namespace quintaro::mysql {
namespace {

// Sums over every run of a benchmark function, including the short runs the library uses to choose
// an iteration count, so the printed averages cover more imports than the library's own last line.
struct Totals {
  double seconds = 0;
  double cpu_seconds = 0;
  std::int64_t orders = 0;
  std::int64_t statements = 0;
  std::int64_t prepares = 0;
  // Zero instead of a division by zero when the path never ran, for example because a filter left
  // it out.
  double rate() const { return seconds > 0 ? static_cast<double>(orders) / seconds : 0; }
  // Averages a raw counter over the imports: 60 statements over 3 orders give 20.0.
  double per(std::int64_t n) const { return orders > 0 ? static_cast<double>(n) / static_cast<double>(orders) : 0; }
  void Print(const char* name) const {
    std::printf("%-18s %8.1f orders/s  %6.3f ms CPU/order  %5.1f statements/import  %5.2f prepares/import\n", name,
                rate(), orders > 0 ? cpu_seconds * 1000 / static_cast<double>(orders) : 0, per(statements),
                per(prepares));
  }
};

// Adds up the CPU time of all threads in this process. The database server is another process, so
// its work, and the time spent waiting for it, shows in the wall clock but not here.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Times one import (wall and process CPU) into `t`.
template <class F>
void timed(Totals& t, F&& body) {
  // The CPU reading encloses the wall-clock one, so the cost of reading the steady clock falls on
  // the CPU figure. If the body throws, neither total changes and the failed import adds no time.
  const double cpu0 = cpuNow();
  const auto t0 = std::chrono::steady_clock::now();
  body();
  t.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t.cpu_seconds += cpuNow() - cpu0;
}

// The session's statement counters: Questions counts every statement the client sent (each
// execution of a prepared statement included), Com_stmt_prepare the prepares.
struct Counters {
  // Running totals since the session began. A single reading says nothing about imports; only the
  // difference between two readings on the same connection does.
  std::int64_t questions = 0;
  std::int64_t prepares = 0;
};
// Global because the library may call each benchmark function several times and main prints the
// sums after the last call.
Totals g_store, g_bare;
// A pointer, so that creation can wait for the first use and main can destroy the database at a
// chosen moment.
std::unique_ptr<testsupport::TestDatabase> g_db;

// Built on the first call and then shared, so both paths run against the same schema and server.
// Creation takes place before the measured loops and does not enter the figures.
testsupport::TestDatabase& database() {
  if (!g_db) {
    g_db = std::make_unique<testsupport::TestDatabase>("qbench");
    // The base schema has to be loaded first: the variant, the ALTER and the INSERT that follow
    // work on its tables.
    g_db->ExecFile(testsupport::FixturePath("erp_schema.sql"));
    g_db->ExecFile(testsupport::FixturePath("erp_variant_started.sql"));
    g_db->Exec("ALTER TABLE integracaotipospag MODIFY TIPO VARCHAR(20) NULL");
    // Routes ENTREGAR orders to caixa2 while the store is built as caixa1, so the lookup finds a
    // row, and the server name written to the order is the routed one.
    g_db->Exec("INSERT INTO servicosquintaro (SERVICO, SERVIDOR) VALUES ('ENTREGAR', 'caixa2')");
  }
  return *g_db;
}

// The amounts agree with the other fixtures: ten lines at 9.50 make 95 of products, 5 of service
// brings the total to 100, and the payments of 60 and 40 cover it. Change them together.
domain::OpenDeliveryOrderPatch patch() {
  domain::OpenDeliveryOrderPatch p;
  p.DisplayID = "4521";
  p.Cliente = "Maria da Silva";
  p.Valor = 100;
  p.Produtos = 95;
  p.Servico = 5;
  p.TipoAtendimento = "E";
  // Has to match the SERVICO value inserted in database(), or the routing lookup would find
  // nothing and the two paths would no longer do the same work.
  p.TipoPedido = "ENTREGAR";
  p.Entregar = "S";
  p.Observacao = "sem cebola";
  p.Endereco = "Rua das Flores";
  p.Num = "10";
  p.Bairro = "Centro";
  p.Cidade = "Curitiba";
  p.UF = "PR";
  p.CEP = "80000000";
  return p;
}

std::vector<domain::VovAzuvivizOrderLine> lines() {
  std::vector<domain::VovAzuvivizOrderLine> out;
  for (int i = 0; i < 10; ++i) {
    domain::VovAzuvivizOrderLine l;
    l.Nome = "Item " + std::to_string(i);
    l.Valor = 9.5;
    l.Quant = 1;
    l.Tipo = i % 2 == 0 ? "P" : "C";
    l.ParentIndex = i % 2 == 0 ? -1 : i - 1;
    out.push_back(l);
  }
  return out;
}

std::vector<domain::IFoodPayment> payments() {
  domain::IFoodPayment pix;
  pix.Nome = "PIX";
  pix.Code = "PIX";
  pix.Valor = 60;
  pix.Prepago = "S";
  domain::IFoodPayment cash;
  cash.Nome = "Dinheiro";
  cash.Code = "CASH";
  cash.Valor = 40;
  cash.Prepago = "N";
  // The customer hands over 50 for a 40 payment. The bare path stores 50 as VALORPAGO and 10 as
  // the order's change.
  cash.Troco = 50;
  return {pix, cash};
}

// Goes through the pool because the counters belong to a session; with a single connection, this
// is the session that ran the imports. If the query fails, both counters stay at zero.
Counters storeCounters(Pool& pool) {
  Counters c;
  auto rows = pool.Query(core::Context::Background(),
                         "SHOW SESSION STATUS WHERE Variable_name IN ('Questions', 'Com_stmt_prepare')");
  if (!rows) return c;
  for (const auto& r : *rows) {
    auto name = r.Get<std::string>(0);
    auto value = r.Get<std::int64_t>(1);
    if (!name || !value) continue;
    // The query asks for two names only, so whatever is not Questions is Com_stmt_prepare. A third
    // name in the query would need its own test here.
    if (*name == "Questions") c.questions = *value;
    else c.prepares = *value;
  }
  return c;
}

void BM_ImportThroughStore(benchmark::State& state) {
  auto& db = database();
  auto params = ParseDSN(db.dsn());
  if (!params) {
    state.SkipWithError(params.error().message().c_str());
    return;
  }
  // With more than one connection, the SHOW could run on a session other than the one that did the
  // imports, and the differences would be meaningless.
  auto pool = Pool::Open(*params, PoolLimits{.max_open = 1, .max_idle = 1});
  if (!pool) {
    state.SkipWithError(pool.error().message().c_str());
    return;
  }
  // Both switches are empty here, so the store runs without either setting being supplied.
  auto repo = NewIntegrationRepo(*pool, "caixa1", nullptr, nullptr);
  const auto ctx = core::Context::Background();
  // The library may enter this function again on the same database, when the order is already
  // there. The call has to succeed then too, or the later run would be skipped.
  if (!repo->ODInsertPlaceholder(ctx, "TD", "", "bench-store", "ev")) {
    state.SkipWithError("placeholder");
    return;
  }
  const auto p = patch();
  const auto l = lines();
  const auto pay = payments();
  // One import before counting, so the figures are those of a warm connection (its statements
  // prepared), as they are for the bare path.
  db.Exec("UPDATE ifoodmovimento SET STATUS = 'X' WHERE CODPEDIDO = 'bench-store'");
  // Placed before the first counter reading and outside timed(), so neither its prepares nor its
  // time reach the totals.
  if (auto warm = repo->ODApplyReceivedOrder(ctx, "TD", "", "bench-store", R"({"id":"bench"})", p, l, pay); !warm) {
    state.SkipWithError(warm.error().message().c_str());
    return;
  }
  // The first dereference unwraps the Result, the second the pool pointer inside it.
  const Counters before = storeCounters(**pool);
  for (auto _ : state) {
    state.PauseTiming();
    // Sent through the test database and not through the pool, so the reset does not add to the
    // session counters of the store's connection.
    db.Exec("UPDATE ifoodmovimento SET STATUS = 'X' WHERE CODPEDIDO = 'bench-store'");
    state.ResumeTiming();
    // Declared outside the lambda so the outcome survives it and the error check stays out of the
    // measured time.
    core::Result<void> r;
    timed(g_store, [&] { r = repo->ODApplyReceivedOrder(ctx, "TD", "", "bench-store", R"({"id":"bench"})", p, l, pay); });
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
  }
  const Counters after = storeCounters(**pool);
  g_store.orders += state.iterations();
  g_store.statements += after.questions - before.questions - 1;  // less the SHOW that read `after`
  g_store.prepares += after.prepares - before.prepares;
  // kIsRate divides the count by the library's measured time, so this figure comes from its timer
  // and the printed summary from timed().
  state.counters["orders_per_sec"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// ---- Bare Connector/C ----

using Param = std::variant<std::monostate, long long, double, std::string>;

// Owns one prepared statement for the length of a run. Copying is deleted because two owners would
// close the same handle twice.
class Stmt {
 public:
  Stmt(MYSQL* c, const char* sql) : s_(mysql_stmt_init(c)) {
    if (mysql_stmt_prepare(s_, sql, std::strlen(sql)) != 0) throw std::runtime_error(mysql_stmt_error(s_));
  }
  ~Stmt() { mysql_stmt_close(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Executes with the parameters; returns the first column of the first row as a number when the
  // statement has a result, else the insert id.
  long long Run(const std::vector<Param>& params) {
    std::vector<MYSQL_BIND> b(params.size());
    // Sized once, before the loop, because the binds keep pointers into it until the statement
    // executes; growing it while binding could leave them dangling.
    std::vector<unsigned long> lens(params.size());
    // Fields not set below must be null or zero: the library would follow a stray length or
    // null-indicator pointer.
    std::memset(b.data(), 0, sizeof(MYSQL_BIND) * b.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      if (std::holds_alternative<std::monostate>(p)) {
        b[i].buffer_type = MYSQL_TYPE_NULL;
      } else if (auto* n = std::get_if<long long>(&p)) {
        b[i].buffer_type = MYSQL_TYPE_LONGLONG;
        // The bind structure wants a non-const pointer even for input. It points straight at the
        // caller's value, so the parameters must live until the execute below; a temporary vector
        // in the call does.
        b[i].buffer = const_cast<long long*>(n);
      } else if (auto* d = std::get_if<double>(&p)) {
        b[i].buffer_type = MYSQL_TYPE_DOUBLE;
        b[i].buffer = const_cast<double*>(d);
      } else {
        const auto& s = std::get<std::string>(p);
        b[i].buffer_type = MYSQL_TYPE_STRING;
        b[i].buffer = const_cast<char*>(s.data());
        lens[i] = s.size();
        b[i].buffer_length = s.size();
        b[i].length = &lens[i];
      }
    }
    if (!b.empty() && mysql_stmt_bind_param(s_, b.data()) != 0) throw std::runtime_error(mysql_stmt_error(s_));
    if (mysql_stmt_execute(s_) != 0) throw std::runtime_error(mysql_stmt_error(s_));
    // The default answer, replaced below only if the statement returns a row. It becomes the
    // parent id for child lines.
    long long out = static_cast<long long>(mysql_stmt_insert_id(s_));
    if (mysql_stmt_field_count(s_) > 0) {
      long long v = 0;
      MYSQL_BIND r;
      std::memset(&r, 0, sizeof r);
      r.buffer_type = MYSQL_TYPE_LONGLONG;
      r.buffer = &v;
      mysql_stmt_bind_result(s_, &r);
      // Zero means a row was fetched cleanly. With no row, or a value that does not fit a number,
      // the insert id stays as the answer.
      if (mysql_stmt_fetch(s_) == 0) out = v;
      // Drops whatever is left of the result; until then the connection would refuse the next
      // command as out of sync.
      mysql_stmt_free_result(s_);
    }
    return out;
  }

 private:
  MYSQL_STMT* s_;
};

// Uses a plain text query and not a Stmt, so that reading the counters does not itself add a
// prepare.
Counters bareCounters(MYSQL* c) {
  Counters out;
  if (mysql_query(c, "SHOW SESSION STATUS WHERE Variable_name IN ('Questions', 'Com_stmt_prepare')") != 0) return out;
  MYSQL_RES* res = mysql_store_result(c);
  if (res == nullptr) return out;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    const long long v = std::atoll(row[1]);
    if (std::strcmp(row[0], "Questions") == 0) out.questions = v;
    else out.prepares = v;
  }
  mysql_free_result(res);
  return out;
}

void BM_ImportThroughBareConnector(benchmark::State& state) {
  auto& db = database();
  MYSQL* c = mysql_init(nullptr);
  if (mysql_real_connect(c, db.host().c_str(), db.user().c_str(), db.password().c_str(), db.database().c_str(),
                         static_cast<unsigned>(db.port()), nullptr, 0) == nullptr) {
    // The message belongs to the handle, so it is passed on before the handle is closed.
    state.SkipWithError(mysql_error(c));
    mysql_close(c);
    return;
  }
  mysql_set_character_set(c, "utf8mb4");
  try {
    Stmt placeholder(c,
                     "INSERT INTO ifoodmovimento (CODPEDIDO, STATUS, PLATAFORMA, IDCONTA, IDEVENTOPLATAFORMA, ETAPA, "
                     "NUMTENTATIVAS, SERVIDOR) VALUES (?, 'X', 'TD', 'default', 'ev', 1, 0, 'caixa1')");
    // Static because the function may run again while the row from its first run is still there;
    // without the flag, each run would insert the order once more.
    static bool placed = false;
    if (!placed) placeholder.Run({std::string("bench-bare")});
    placed = true;
    Stmt route(c, "SELECT SERVIDOR FROM servicosquintaro WHERE UPPER(SERVICO) = ? LIMIT 1");
    // A null or empty IDCONTA counts as 'default', so rows written without an account are still
    // found by the value passed here.
    Stmt cod(c,
             "SELECT COD FROM ifoodmovimento WHERE CODPEDIDO = ? AND PLATAFORMA = ? AND "
             "COALESCE(NULLIF(IDCONTA, ''), 'default') = ? LIMIT 1");
    Stmt clear_det(c, "DELETE FROM ifooddetmovimento WHERE CODMOV = ? AND PLATAFORMA = ?");
    Stmt ins_det(c,
                 "INSERT INTO ifooddetmovimento (CODMOV, CODITEM, NOME, VALOR, QUANT, CODCARDAPIO, CODPAI, OBS, TIPO, "
                 "IFOOD, PLATAFORMA, IDITEMPLATAFORMA, PRODMODO, CALCPRECOPROD) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'N', 'N')");
    Stmt clear_pag(c, "DELETE FROM ifoodpagamentos WHERE CODMOV = ? AND PLATAFORMA = ?");
    Stmt ins_pag(c,
                 "INSERT INTO ifoodpagamentos (CODMOV, NOME, CODE, VALOR, VALORPAGO, PREPAGO, TROCO, BANDEIRA, "
                 "PLATAFORMA, CODPAGTAVELO, TIPO) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Stmt agendado(c,
                  "UPDATE ifoodmovimento SET AGENDADO = ? WHERE CODPEDIDO = ? AND PLATAFORMA = ? AND "
                  "COALESCE(NULLIF(IDCONTA, ''), 'default') = ?");
    Stmt header(c,
                "UPDATE ifoodmovimento SET JSONPEDIDO = ?, CODPEDIDOCURTO = ?, CLIENTE = ?, VALOR = ?, "
                "DATAHORAPEDIDO = ?, DATAHORAENTREGA = ?, TIPOATENDIMENTO = ?, TIPOPEDIDO = ?, ENTREGAR = ?, "
                "MESA = ?, COMANDA = ?, DDD = ?, FONE = ?, OBS = ?, `END` = ?, NUM = ?, COMPL = ?, BAIRRO = ?, "
                "CIDADE = ?, UF = ?, CEP = ?, REFERENCIA = ?, PRODUTOS = ?, SERVICO = ?, DESCONTO = ?, TAXAS = ?, "
                "VALORPAGO = ?, TROCO = ?, NDOC = ?, CODCLIIFOOD = ?, IDPEDIDOTMP = ?, TIPOLOGISTICA = ?, "
                "ETAPA = 3, STATUSIFOOD = ?, SERVIDOR = ?, STATUS = ? "
                "WHERE CODPEDIDO = ? AND PLATAFORMA = ? AND COALESCE(NULLIF(IDCONTA, ''), 'default') = ?");
    const auto l = lines();
    const auto pay = payments();
    const std::string order = "bench-bare";
    const std::string td = "TD";
    const std::string acct = "default";
    const Param null;
    // Read after all the statements are prepared, so the bare path's prepares per import come out
    // as zero.
    const Counters before = bareCounters(c);
    for (auto _ : state) {
      state.PauseTiming();
      db.Exec("UPDATE ifoodmovimento SET STATUS = 'X' WHERE CODPEDIDO = 'bench-bare'");
      state.ResumeTiming();
      timed(g_bare, [&] {
      // Only the round trip matters. The answer is ignored, and the routed name, caixa2, is given
      // directly to the header update.
      route.Run({std::string("ENTREGAR")});
      mysql_query(c, "BEGIN");
      const long long mov = cod.Run({order, td, acct});
      // Clears the lines left by the previous iteration. Without it they would pile up on the same
      // order, and later imports would run against a growing table.
      clear_det.Run({mov, td});
      std::vector<long long> ids(l.size(), 0);
      for (std::size_t i = 0; i < l.size(); ++i) {
        const Param parent = l[i].ParentIndex >= 0 ? Param(ids[static_cast<std::size_t>(l[i].ParentIndex)])
                                                   : Param(0LL);
        ids[i] = ins_det.Run({mov, static_cast<long long>(i + 1), l[i].Nome, l[i].Valor, l[i].Quant, null, parent,
                              null, l[i].Tipo, std::string("S"), td, null});
      }
      clear_pag.Run({mov, td});
      for (const auto& p : pay) {
        // VALORPAGO is the amount handed over when Troco is set and the payment's value otherwise,
        // so the cash payment stores 50 against a VALOR of 40.
        ins_pag.Run({mov, p.Nome, p.Code, p.Valor, p.Troco > 0 ? p.Troco : p.Valor, p.Prepago, p.Troco, null, td,
                     null, std::string("P")});
      }
      agendado.Run({null, order, td, acct});
      // Values are positional and must match the statement's 38 markers, because the library reads
      // one bind per marker whatever the array's size. The last three are the row's key. Moving
      // STATUS to P here is why each iteration first puts it back to X.
      header.Run({std::string(R"({"id":"bench"})"), std::string("4521"), std::string("Maria da Silva"), 100.0,
                  null, null, std::string("E"), std::string("ENTREGAR"), std::string("S"), null, null, null, null,
                  std::string("sem cebola"), std::string("Rua das Flores"), std::string("10"), null,
                  std::string("Centro"), std::string("Curitiba"), std::string("PR"), std::string("80000000"), null,
                  95.0, 5.0, 0.0, 0.0, 100.0, 10.0, null, null, null, null, std::string("PLACED"),
                  std::string("caixa2"), std::string("P"), order, td, acct});
      mysql_query(c, "COMMIT");
      });
    }
    const Counters after = bareCounters(c);
    g_bare.orders += state.iterations();
    // One import is 20 statements: route, BEGIN, cod, two deletes, ten lines, two payments,
    // agendado, header and COMMIT. After three imports a counter that stood at 50 reads 111, since
    // the second SHOW counts itself, and 111 - 50 - 1 gives 60.
    g_bare.statements += after.questions - before.questions - 1;
    g_bare.prepares += after.prepares - before.prepares;
    state.counters["orders_per_sec"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
  } catch (const std::exception& e) {
    // Errors raised by Stmt end up here, so the run is reported as skipped and the program goes on
    // to print its summary.
    state.SkipWithError(e.what());
  }
  // The statements live inside the try block and are closed by now; they have to go before their
  // connection does.
  mysql_close(c);
}

BENCHMARK(BM_ImportThroughStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportThroughBareConnector)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quintaro::mysql

int main(int argc, char** argv) {
  // Has to come first, because database() needs the server's details. Without them the program
  // ends with status 2 before any benchmark runs.
  if (!quintaro::testsupport::LoadTestServer()) {
    std::fprintf(stderr, "QUINTARO_TEST_DB_FILE not set: start scripts/test-db first\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using quintaro::mysql::g_bare;
  using quintaro::mysql::g_store;
  // Printed once all runs are over, when the totals are complete.
  g_store.Print("store:");
  g_bare.Print("bare Connector/C:");
  // The guards print 0.00 when a path has no measured time. At 200 orders per second for the store
  // and 250 for the bare path, the first figure is 0.80.
  std::printf("store/bare rate: %.2f  bare/store time: %.2f\n", g_bare.rate() > 0 ? g_store.rate() / g_bare.rate() : 0.0,
              g_store.rate() > 0 ? g_bare.rate() / g_store.rate() : 0.0);
  // Destroyed here, while main is still running, so its cleanup does not depend on the order in
  // which globals are torn down.
  quintaro::mysql::g_db.reset();
  return 0;
}
