#pragma once
// What every connector's intake benchmark stands on: the ERP store on the test MariaDB (the started
// variant), the audit table and the hub behind a real server; and one pass timed off the
// operator's "new_order" messages. A family adds its fake peer, its client and its worker.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/httpapi/hub_server_test_util.hpp"
#include "adapters/mysql/audit_repo.hpp"
#include "adapters/mysql/integration_repo.hpp"
#include "adapters/mysql/pool.hpp"
#include "support/test_db.hpp"

namespace quintaro::kit::testing {

struct BenchStore {
  // `wide_payment_names`: the families whose payment names outgrow the fixture's column.
  explicit BenchStore(const std::string& name, bool wide_payment_names = false) : db(name) {
    db.ExecFile(testsupport::FixturePath("erp_schema.sql"));
    db.ExecFile(testsupport::FixturePath("erp_variant_started.sql"));
    if (wide_payment_names) db.Exec("ALTER TABLE integracaotipospag MODIFY TIPO VARCHAR(20) NULL");
    pool = *mysql::Pool::Open(db.dsn());
    repo = mysql::NewIntegrationRepo(pool, "caixa1", [] { return false; }, [] { return false; });
    audit = mysql::NewAuditRepo(pool);
  }
  ~BenchStore() {
    audit->Close();
    pool->Close();
  }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;

  testsupport::TestDatabase db;
  std::shared_ptr<mysql::Pool> pool;
  std::shared_ptr<mysql::IntegrationRepo> repo;
  std::shared_ptr<mysql::AuditRepo> audit;
  httpapi::testing::HubServer hs;
};

// Runs `pass` on a thread and reads the hub until `orders` "new_order" messages came, or none
// came for 10 s. An order's intake is the time from the previous message (the pass start for the
// first) to its own, in milliseconds; fewer than `orders` figures means some were never announced.
inline std::vector<double> NewOrderGaps(httpapi::testing::HubServer& hs, int orders, const std::function<void()>& pass) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  auto prev = Clock::now();
  std::thread runner(pass);
  while (static_cast<int>(ms.size()) < orders) {
    auto m = hs.Next(std::chrono::seconds(10));
    if (!m) break;
    if (m->value("type", "") != "new_order") continue;
    const auto now = Clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(now - prev).count());
    prev = now;
  }
  runner.join();
  return ms;
}

}  // namespace quintaro::kit::testing
