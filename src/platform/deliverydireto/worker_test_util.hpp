/*
 * A test drives the worker one pass at a time against a fake peer and the fixture's database.
 * `row` and `sale` seed the tables, `Pass` runs one round, and `column`, `saleStatus` and
 * `updates` read back what the round left in the database and at the peer. The worker shares the
 * clock, repository and health marker with the test, so a change made between two passes is seen
 * by the next one.
 */
#pragma once
// The worker's test rig: the kit's connector fixture with a fake Delivery Direto peer, a client, the
// real orchestrator and a worker of the account "loja1".
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/orchestrator.hpp"
#include "platform/deliverydireto/client_test_util.hpp"
#include "platform/deliverydireto/order_docs_test_util.hpp"
#include "platform/deliverydireto/worker.hpp"
#include "platform/kit/connector_test_util.hpp"

namespace quintaro::deliverydireto::testing {

constexpr std::string_view kAccount = "loja1";

class DDWorkerTest : public kit::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so it is checked
    // here before the base's members are used. worker_ stays null then.
    if (IsSkipped() || HasFatalFailure()) return;
    orch_ = app::NewOrchestrator(repo_, repo_, repo_, audit_);
    client_ = NewClient(kAccount, writer_, testutil::ReadyConfig(peer_.URL()), testutil::FastOptions(&clock_));
    worker_ = std::make_unique<Worker>(client_, std::string(kAccount), Deps());
  }
  IngestDeps Deps() {
    IngestDeps d;
    d.Store = repo_;
    d.Importer = orch_;
    // Read through `this` at each call, so a test can flip auto_accept_ after the worker is built.
    d.AutoAccept = [this] { return auto_accept_; };
    d.Health = health_;
    d.Audit = audit_;
    d.Clock = &clock_;
    d.MovSync = repo_;
    return d;
  }
  int Pass(int offset = 0) { return worker_->RunOnce(ctx_, offset); }

  void row(const std::string& order, const std::string& status) {
    ASSERT_TRUE(db().Exec("INSERT INTO ifoodmovimento (CODPEDIDO, PLATAFORMA, STATUS, IDCONTA, SERVIDOR) VALUES ('" +
                          order + "', 'DD', '" + status + "', 'loja1', 'caixa1')"));
  }
  void sale(const std::string& order) {
    ASSERT_TRUE(db().Exec("INSERT INTO movimento (CODPEDIDOIFOOD, STATUS) VALUES ('" + order + "', 'A')"));
  }
  std::string column(const std::string& col, const std::string& order) {
    return scalar("SELECT " + col + " FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'");
  }
  std::string saleStatus(const std::string& order) {
    return scalar("SELECT STATUSIFOOD FROM movimento WHERE CODPEDIDOIFOOD = '" + order + "'");
  }
  // "<status> <order>" of every status update the peer took, from the `from`-th on.
  std::vector<std::string> updates(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto calls = peer_.StatusUpdates();
    // A `from` past the end gives an empty list.
    for (std::size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].action + " " + calls[i].order_id);
    return out;
  }

  testsupport::FakeDDPeer peer_;
  // Declared before client_ and worker_, which are given its address: members are destroyed in
  // reverse order, so the clock outlives worker_.
  core::FakeClock clock_;
  std::shared_ptr<testutil::RecordingWriter> writer_ = std::make_shared<testutil::RecordingWriter>();
  std::shared_ptr<app::Orchestrator> orch_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<Worker> worker_;
  bool auto_accept_ = false;
};

}  // namespace quintaro::deliverydireto::testing
