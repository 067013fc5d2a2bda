#pragma once
// The order loops' test bench: a fresh ERP database with its store, a registry with fake
// providers, a recording hub and audit writer, and a fake clock starting at the real time (the
// rows' times come from the database's NOW()).
#include <gtest/gtest.h>

#include <map>

#include "adapters/mysql/integration_repo_test_util.hpp"
#include "core/clock.hpp"
#include "platform/registry.hpp"
#include "ports/indoor_concluder.hpp"
#include "support/captured_log_writer.hpp"
#include "support/fake_provider.hpp"
#include "support/recording_audit.hpp"
#include "support/recording_hub.hpp"

namespace quintaro::app {

// A provider whose platform also concludes eat-in orders on import.
class IndoorProvider final : public testsupport::FakeProvider, public ports::IndoorConcluder {
 public:
  using FakeProvider::FakeProvider;
  core::Result<bool> ConcludeIndoorOnImport(const core::Context&, std::string_view order) override {
    indoor.push_back(std::string(order));
    return true;
  }
  std::vector<std::string> indoor;
};

class LoopTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    audit_ = std::make_shared<testsupport::RecordingAudit>();
    hub_ = std::make_shared<testsupport::RecordingHub>();
    reg_ = platform::NewRegistry();
  }
  // "<Acao>/<Direcao>" of the entries about one order.
  std::vector<std::string> steps(const std::string& order) {
    std::vector<std::string> out;
    for (const auto& e : audit_->Entries()) {
      if (e.CodPedido == order) out.push_back(e.Acao + "/" + e.Direcao);
    }
    return out;
  }
  std::optional<ports::AuditEntry> entry(const std::string& order, const std::string& acao, const std::string& dir) {
    for (const auto& e : audit_->Entries()) {
      if (e.CodPedido == order && e.Acao == acao && e.Direcao == dir) return e;
    }
    return std::nullopt;
  }
  std::string status(const std::string& order) {
    return scalar("SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'");
  }
  std::int64_t codOf(const std::string& order) {
    return std::stoll(scalar("SELECT COD FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'"));
  }
  int callsFor(const testsupport::FakeProvider& p, const std::string& order) {
    int n = 0;
    for (const auto& c : p.Calls()) n += c.ends_with(" " + order);
    return n;
  }

  core::FakeClock clock_{core::RealClock().Now()};
  std::shared_ptr<testsupport::RecordingAudit> audit_;
  std::shared_ptr<testsupport::RecordingHub> hub_;
  std::shared_ptr<platform::Registry> reg_;
};

}  // namespace quintaro::app
