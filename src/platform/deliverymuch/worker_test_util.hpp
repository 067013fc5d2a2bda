#pragma once
// The worker's test rig: the kit's connector fixture with a fake Delivery Much peer, a ready and
// active client and a worker over the real store and orchestrator, on a fake clock.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/orchestrator.hpp"
#include "core/time.hpp"
#include "platform/deliverymuch/client_test_util.hpp"
#include "platform/deliverymuch/worker.hpp"
#include "platform/deliverymuch/worker_pass.hpp"
#include "platform/kit/connector_test_util.hpp"
#include "support/dm_orders.hpp"
#include "support/recording_importer.hpp"

namespace quintaro::deliverymuch::testing {

using namespace std::chrono_literals;
using testsupport::FakeDMPeer;
using testsupport::Answer;
using testsupport::Fault;

constexpr std::string_view kAccount = "loja1";

class DMWorkerTest : public kit::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    orch_ = app::NewOrchestrator(repo_, repo_, repo_, audit_);
    Use({});
  }

  // A peer whose tokens name `companies`, and a client and worker over it.
  void Use(std::vector<std::string> companies) {
    worker_.reset();
    client_.reset();
    FakeDMPeer::Options o;
    if (!companies.empty()) o.companies = std::move(companies);
    peer_ = std::make_unique<FakeDMPeer>(o);
    client_ = NewClient(nullptr, kAccount, testutil::ReadyConfig(*peer_));
    client_->SetActive(true);
    IngestDeps d;
    d.Store = repo_;
    d.Importer = orch_;
    d.AutoAccept = [this] { return auto_accept_; };
    d.Hub = hs_->hub();
    d.Health = health_;
    d.Audit = audit_;
    d.Clock = &clock_;
    d.MovSync = repo_;
    worker_ = std::make_unique<Worker>(client_, d);
  }

  void Pass() { worker_->RunOnce(ctx_); }

  // An order document the parser takes, created `age` before the worker's clock (none: no
  // creation time).
  std::string Doc(const std::string& id, const std::string& status = "OPENED",
                  const std::string& stage = "WAITING_COMPANY", std::optional<std::chrono::nanoseconds> age = 1min) {
    std::optional<core::SysTime> created;
    if (age) created = clock_.Now() - *age;
    return testsupport::DMOrderDoc(id, created, status, stage).dump();
  }
  void List(const std::vector<std::string>& docs) {
    auto arr = nlohmann::json::array();
    for (const auto& d : docs) arr.push_back(nlohmann::json::parse(d));
    peer_->SetOrders(nlohmann::json{{"docs", arr}}.dump());
  }
  // The order taken in through a pass (status "P"), the audit and the messages drained.
  void Imported(const std::string& id) {
    List({Doc(id)});
    Pass();
    ASSERT_EQ(status(id), "P") << id;
    audit_->Clear();
    (void)messages();
  }
  void set(const std::string& id, const std::string& assignments) {
    ASSERT_TRUE(db().Exec("UPDATE ifoodmovimento SET " + assignments + " WHERE CODPEDIDO = '" + id + "'"));
  }
  void sale(const std::string& id) {
    ASSERT_TRUE(db().Exec("INSERT INTO movimento (CODPEDIDOIFOOD, STATUS) VALUES ('" + id + "', 'A')"));
  }
  std::string saleStatus(const std::string& id) {
    return scalar("SELECT COALESCE(STATUSIFOOD, '') FROM movimento WHERE CODPEDIDOIFOOD = '" + id + "'");
  }
  std::string column(const std::string& col, const std::string& id) {
    return scalar("SELECT COALESCE(" + col + ", '') FROM ifoodmovimento WHERE CODPEDIDO = '" + id + "'");
  }
  // "<action> <order>" of the order actions the peer took, from the `from`-th on.
  std::vector<std::string> orderActions(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto calls = peer_->orderActions().Calls();
    for (std::size_t i = from; i < calls.size(); ++i) out.push_back(calls[i].action + " " + calls[i].order_id);
    return out;
  }

  // PATCH requests the API took on `path`.
  std::size_t patches(const std::string& path) { return peer_->api().Requests("PATCH", path).size(); }

  core::FakeClock clock_;
  std::shared_ptr<app::Orchestrator> orch_;
  std::unique_ptr<FakeDMPeer> peer_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<Worker> worker_;
  bool auto_accept_ = false;
};

}  // namespace quintaro::deliverymuch::testing
