// The order list as the interface polls it: GET /v1/orders through the real server on loopback,
// the real order store over the throwaway test database, 200 seeded orders (5 lines and 2
// payments each, a quarter of them table orders, some with an open ERP sale). One keep-alive
// connection sends 2,000 requests one after another. Needs the test database:
//
//   scripts/test-db start /tmp/qdb
//   QUINTARO_TEST_DB_FILE=/tmp/qdb/conn.env build/<name>/src/adapters/httpapi/httpapi_bench
//
// Prints the latency p50, p99 and max of one request (send to last body byte) and the body size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "adapters/httpapi/http_test_util.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/server.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "support/test_db.hpp"

namespace quintaro::httpapi {
namespace {

constexpr int kOrders = 200;
constexpr int kRequests = 2000;
// Both the server's configuration and the request's X-API-Key header are built from this one
// constant, so the GET always presents the key the server was given.
constexpr std::string_view kKey = "BenchKey0123456789abcdefABCDEF01";

// A global because the benchmark function receives nothing but its State. main fills it before the
// run and resets it before returning, so the database object is gone before static destruction
// begins.
std::unique_ptr<testsupport::TestDatabase> g_db;

// The schema scripts must run before the inserts, which use their tables. Order 24 shows how the
// remainders pick values: 24 % 4 is 0, so it is a table order; 24 % 3 is 0, so platform 'IF'; 24 %
// 5 is 4, so status 'T'; table 24 % 12 + 1 = 1; and 24 % 8 is 0, so the comanda is 24.
void Seed(testsupport::TestDatabase& db) {
  db.ExecFile(testsupport::FixturePath("erp_schema.sql"));
  db.ExecFile(testsupport::FixturePath("erp_variant_started.sql"));
  db.Exec("INSERT INTO produtos (CODPERS, NOME, DEL) VALUES (10, 'Pizza', 'N'), (11, 'Refrigerante', 'N')");
  for (int i = 1; i <= kOrders; ++i) {
    const bool table = i % 4 == 0;
    // Table and comanda are placed without quotes, so the text NULL becomes an SQL NULL and not a
    // string. The `{0:04}` form pads the key: order 7 is 'pedido-0007'.
    db.Exec(fmt::format(
        "INSERT INTO ifoodmovimento (COD, CODPEDIDO, CODPEDIDOCURTO, PLATAFORMA, IDCONTA, STATUS, STATUSIFOOD, "
        "TIPOATENDIMENTO, TIPOPEDIDO, ETAPA, CLIENTE, DDD, FONE, `END`, NUM, BAIRRO, CIDADE, UF, CEP, OBS, VALOR, "
        "PRODUTOS, SERVICO, TAXAS, DATAHORAPEDIDO, MESA, COMANDA, SERVIDOR) VALUES ({0}, 'pedido-{0:04}', '{0:04}', "
        "'{1}', 'default', '{2}', 'PLACED', '{3}', '{4}', 3, 'Cliente {0}', '11', '999990000', 'Rua das Flores', "
        "'{0}', 'Centro', 'São Paulo', 'SP', '01000-000', 'sem cebola', 58.9, 50, 8.9, 1.9, NOW(), {5}, {6}, "
        "'caixa1')",
        i, i % 3 == 0 ? "IF" : "TD", "PAICT"[i % 5], table ? "M" : "E", table ? "LOCAL" : "ENTREGAR",
        table ? std::to_string(i % 12 + 1) : "NULL", table && i % 8 == 0 ? std::to_string(i) : "NULL"));
    std::string lines;
    for (int l = 0; l < 5; ++l) {
      // The comma goes before every tuple but the first, which makes one multi-row INSERT. The
      // last line has a NULL menu code. Five lines at 10 give the header's 50 in PRODUTOS, and 50
      // + 8.9 gives its VALOR of 58.9.
      lines += fmt::format("{}({}, 'Item {}', 10, 1, {}, 0, 'P')", l ? ", " : "", i, l, l == 4 ? "NULL" : "10");
    }
    db.Exec("INSERT INTO ifooddetmovimento (CODMOV, NOME, VALOR, QUANT, CODCARDAPIO, CODPAI, TIPO) VALUES " + lines);
    // One prepaid and one unpaid payment, 40 + 18.9 = 58.9, which matches the order's total.
    db.Exec(fmt::format("INSERT INTO ifoodpagamentos (CODMOV, NOME, CODE, VALOR, PREPAGO) VALUES "
                        "({0}, 'Pix', 'PIX', 40, 'S'), ({0}, 'Dinheiro', 'DIN', 18.9, 'N')",
                        i));
    // Table orders divisible by 3 are the multiples of 12, so 16 of the 200 get an open sale. The
    // key must be padded exactly as in CODPEDIDO above.
    if (table && i % 3 == 0) {
      db.Exec(fmt::format("INSERT INTO movimento (CODPEDIDOIFOOD, ABERTO) VALUES ('pedido-{:04}', 'S')", i));
    }
  }
}

// One GET on an open connection; the answer's body size, or -1 on failure.
long GetOnce(int fd, const std::string& request, std::string& buf) {
  // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
  // process. A partial send counts as a failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  buf.clear();
  std::size_t head_end = std::string::npos;
  std::size_t want = 0;
  char chunk[65536];
  for (;;) {
    // The search starts again at the front of the buffer after each read, so a blank line split
    // across two reads is still found.
    if (head_end == std::string::npos) {
      head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // A match past the head belongs to the body and is not accepted as the header. The name
        // with its colon and space is 16 characters, and stoul stops at the line's CR. With the
        // head ending at 150 and a length of 2000, want is 150 + 4 + 2000 = 2154.
        auto cl = buf.find("Content-Length: ");
        if (cl == std::string::npos || cl > head_end) cl = buf.find("content-length: ");
        if (cl == std::string::npos || cl > head_end) return -1;
        want = head_end + 4 + std::stoul(buf.substr(cl + 16));
      }
    }
    if (head_end != std::string::npos && buf.size() >= want) return static_cast<long>(want - head_end - 4);
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero means the server closed before the whole body came, so it fails just like a negative
    // result.
    if (n <= 0) return -1;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

void BM_OrdersListKeepAlive(benchmark::State& state) {
  auto pool = mysql::Pool::Open(g_db->dsn());
  if (!pool) {
    state.SkipWithError(pool.error().message().c_str());
    return;
  }
  auto repo = mysql::NewIntegrationRepo(*pool, "caixa1", [] { return false; }, [] { return false; });
  Deps d;
  d.Cfg.APIStaticKey = std::string(kKey);
  d.Reader = repo;
  auto routes = NewRoutes(d);
  ServerOptions opts;
  opts.body_limit = routes.body_limit;
  Server server(routes.handler, opts);
  // Port 0 lets the system pick a free port. Listen comes before the serving thread starts, so the
  // address is known when Dial asks for it.
  if (auto r = server.Listen("127.0.0.1:0"); !r) {
    state.SkipWithError(r.error().message().c_str());
    return;
  }
  std::thread serving([&] { (void)server.Serve(); });
  const int fd = testing::Dial(testing::PortOf(server.Addr()));
  const std::string request =
      fmt::format("GET /v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: {}\r\n\r\n", kKey);
  std::string buf;
  std::vector<double> ms;
  ms.reserve(kRequests);
  long body = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body = GetOnce(fd, request, buf);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (body < 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  ::close(fd);
  // The client socket is closed first, so shutdown does not find the keep-alive connection still
  // open. Serve has to return before the join below can finish.
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(2));
  (void)server.Shutdown(ctx);
  cancel();
  serving.join();
  // With no samples, size() - 1 would wrap around and back() would be undefined.
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // Needs the sorted samples. With 2,000 of them p50 reads index 1000 and p99 index 1980; the min
  // keeps the index inside the vector.
  auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = ms.back();
  state.counters["body_bytes"] = static_cast<double>(body);
  std::printf("GET /v1/orders, %zu requests on one keep-alive connection, %d orders: p50 %.3f ms  p99 %.3f ms  "
              "max %.3f ms  body %ld bytes\n",
              ms.size(), kOrders, pct(0.50), pct(0.99), ms.back(), body);
}

// The fixed count stops the library from choosing its own number of iterations. Real time is used
// because the server works on another thread, whose CPU time the benchmark thread's clock would
// not include.
BENCHMARK(BM_OrdersListKeepAlive)->Iterations(kRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quintaro::httpapi

int main(int argc, char** argv) {
  if (!quintaro::testsupport::LoadTestServer()) {
    std::fprintf(stderr, "QUINTARO_TEST_DB_FILE not set: start scripts/test-db first\n");
    return 2;
  }
  quintaro::httpapi::g_db = std::make_unique<quintaro::testsupport::TestDatabase>("qbench");
  quintaro::httpapi::Seed(*quintaro::httpapi::g_db);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quintaro::httpapi::g_db.reset();
  return 0;
}
