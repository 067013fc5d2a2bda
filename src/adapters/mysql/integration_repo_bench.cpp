// Import throughput: one 10-line, 2-payment order imported through the store, against the same
// statements sent through bare Connector/C prepared statements (prepared once, no pool, no
// sanitising, no normalisation, no logging). Needs the throwaway test database:
//
//   scripts/test-db start /tmp/qdb
//   QUINTARO_TEST_DB_FILE=/tmp/qdb/conn.env build/<name>/src/adapters/mysql/mysql_bench
//
// Prints orders per second for both and their ratio at the end.
#include <benchmark/benchmark.h>
#include <mysql.h>

#include <chrono>
#include <cstdio>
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

struct Totals {
  double seconds = 0;
  std::int64_t orders = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(orders) / seconds : 0; }
};
Totals g_store, g_bare;
std::unique_ptr<testsupport::TestDatabase> g_db;

testsupport::TestDatabase& database() {
  if (!g_db) {
    g_db = std::make_unique<testsupport::TestDatabase>("qbench");
    g_db->ExecFile(testsupport::FixturePath("erp_schema.sql"));
    g_db->ExecFile(testsupport::FixturePath("erp_variant_started.sql"));
    g_db->Exec("ALTER TABLE integracaotipospag MODIFY TIPO VARCHAR(20) NULL");
    g_db->Exec("INSERT INTO servicosquintaro (SERVICO, SERVIDOR) VALUES ('ENTREGAR', 'caixa2')");
  }
  return *g_db;
}

domain::OpenDeliveryOrderPatch patch() {
  domain::OpenDeliveryOrderPatch p;
  p.DisplayID = "4521";
  p.Cliente = "Maria da Silva";
  p.Valor = 100;
  p.Produtos = 95;
  p.Servico = 5;
  p.TipoAtendimento = "E";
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
  cash.Troco = 50;
  return {pix, cash};
}

void BM_ImportThroughStore(benchmark::State& state) {
  auto& db = database();
  auto pool = Pool::Open(db.dsn());
  if (!pool) {
    state.SkipWithError(pool.error().message().c_str());
    return;
  }
  auto repo = NewIntegrationRepo(*pool, "caixa1", nullptr, nullptr);
  const auto ctx = core::Context::Background();
  if (!repo->ODInsertPlaceholder(ctx, "TD", "", "bench-store", "ev")) {
    state.SkipWithError("placeholder");
    return;
  }
  const auto p = patch();
  const auto l = lines();
  const auto pay = payments();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = repo->ODApplyReceivedOrder(ctx, "TD", "", "bench-store", R"({"id":"bench"})", p, l, pay);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
  }
  g_store.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_store.orders += state.iterations();
  state.counters["orders_per_sec"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// ---- Bare Connector/C ----

using Param = std::variant<std::monostate, long long, double, std::string>;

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
    std::vector<unsigned long> lens(params.size());
    std::memset(b.data(), 0, sizeof(MYSQL_BIND) * b.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      if (std::holds_alternative<std::monostate>(p)) {
        b[i].buffer_type = MYSQL_TYPE_NULL;
      } else if (auto* n = std::get_if<long long>(&p)) {
        b[i].buffer_type = MYSQL_TYPE_LONGLONG;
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
    long long out = static_cast<long long>(mysql_stmt_insert_id(s_));
    if (mysql_stmt_field_count(s_) > 0) {
      long long v = 0;
      MYSQL_BIND r;
      std::memset(&r, 0, sizeof r);
      r.buffer_type = MYSQL_TYPE_LONGLONG;
      r.buffer = &v;
      mysql_stmt_bind_result(s_, &r);
      if (mysql_stmt_fetch(s_) == 0) out = v;
      mysql_stmt_free_result(s_);
    }
    return out;
  }

 private:
  MYSQL_STMT* s_;
};

void BM_ImportThroughBareConnector(benchmark::State& state) {
  auto& db = database();
  MYSQL* c = mysql_init(nullptr);
  if (mysql_real_connect(c, db.host().c_str(), db.user().c_str(), db.password().c_str(), db.database().c_str(),
                         static_cast<unsigned>(db.port()), nullptr, 0) == nullptr) {
    state.SkipWithError(mysql_error(c));
    mysql_close(c);
    return;
  }
  mysql_set_character_set(c, "utf8mb4");
  try {
    Stmt placeholder(c,
                     "INSERT INTO ifoodmovimento (CODPEDIDO, STATUS, PLATAFORMA, IDCONTA, IDEVENTOPLATAFORMA, ETAPA, "
                     "NUMTENTATIVAS, SERVIDOR) VALUES (?, 'X', 'TD', 'default', 'ev', 1, 0, 'caixa1')");
    static bool placed = false;
    if (!placed) placeholder.Run({std::string("bench-bare")});
    placed = true;
    Stmt route(c, "SELECT SERVIDOR FROM servicosquintaro WHERE UPPER(SERVICO) = ? LIMIT 1");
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
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      route.Run({std::string("ENTREGAR")});
      mysql_query(c, "BEGIN");
      const long long mov = cod.Run({order, td, acct});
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
        ins_pag.Run({mov, p.Nome, p.Code, p.Valor, p.Troco > 0 ? p.Troco : p.Valor, p.Prepago, p.Troco, null, td,
                     null, std::string("P")});
      }
      agendado.Run({null, order, td, acct});
      header.Run({std::string(R"({"id":"bench"})"), std::string("4521"), std::string("Maria da Silva"), 100.0,
                  null, null, std::string("E"), std::string("ENTREGAR"), std::string("S"), null, null, null, null,
                  std::string("sem cebola"), std::string("Rua das Flores"), std::string("10"), null,
                  std::string("Centro"), std::string("Curitiba"), std::string("PR"), std::string("80000000"), null,
                  95.0, 5.0, 0.0, 0.0, 100.0, 10.0, null, null, null, null, std::string("PLACED"),
                  std::string("caixa2"), std::string("P"), order, td, acct});
      mysql_query(c, "COMMIT");
    }
    g_bare.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_bare.orders += state.iterations();
    state.counters["orders_per_sec"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  mysql_close(c);
}

BENCHMARK(BM_ImportThroughStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImportThroughBareConnector)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quintaro::mysql

int main(int argc, char** argv) {
  if (!quintaro::testsupport::LoadTestServer()) {
    std::fprintf(stderr, "QUINTARO_TEST_DB_FILE not set: start scripts/test-db first\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using quintaro::mysql::g_bare;
  using quintaro::mysql::g_store;
  std::printf("store: %.1f orders/s  bare Connector/C: %.1f orders/s  bare/store: %.2f\n", g_store.rate(),
              g_bare.rate(), g_store.rate() > 0 ? g_bare.rate() / g_store.rate() : 0.0);
  quintaro::mysql::g_db.reset();
  return 0;
}
