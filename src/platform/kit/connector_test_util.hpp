#pragma once
// The fixture every connector's worker tests share: the ERP store on the test MariaDB, the hub
// behind a real server read through a WebSocket client, a recording audit writer, the health
// tracker and the raw-order archive in a temporary folder (files and table); with readers of an
// order's audit steps, its row and the messages broadcast. A family adds its fake peer, its
// client and its worker's dependencies.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/httpapi/hub_server_test_util.hpp"
#include "adapters/mysql/integration_repo_test_util.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "platform/platsettings/health_tracker.hpp"
#include "support/recording_audit.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::kit::testing {

class ConnectorTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    hs_ = std::make_unique<httpapi::testing::HubServer>();
    jsonarchive::Configure(files_.Str());
    jsonarchive::ConfigureDB([repo = repo_](const core::Context& ctx, std::string_view p, std::string_view o,
                                            std::string_view d) { return repo->SaveIFoodPedidoJSON(ctx, p, o, d); });
  }
  void TearDown() override {
    jsonarchive::ConfigureDB({});
    jsonarchive::Configure("");
    hs_.reset();
    RepoTest::TearDown();
  }

  // "<Acao>/<Direcao>" of the order's audit entries, in order.
  std::vector<std::string> steps(const std::string& order) {
    std::vector<std::string> out;
    for (const auto& e : audit_->Entries()) {
      if (e.CodPedido == order) out.push_back(e.Acao + "/" + e.Direcao);
    }
    return out;
  }
  // The order's STATUS; "" without a row, "doubled" with more than one.
  std::string status(const std::string& order) {
    auto rows = db().Query("SELECT STATUS FROM ifoodmovimento WHERE CODPEDIDO = '" + order + "'");
    if (rows.size() > 1) return "doubled";
    return rows.empty() ? "" : rows[0].at(0).value_or("NULL");
  }
  int count(const std::string& sql) { return std::stoi(scalar(sql)); }
  // "<type> <order_id>" of every message broadcast since the last call.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& m : hs_->Drain()) out.push_back(m.value("type", "") + " " + m.value("order_id", ""));
    return out;
  }
  // Files in the archive folder.
  int archivedFiles() {
    int files = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(files_.Path())) files += f.is_regular_file();
    return files;
  }

  testsupport::TempDir files_;
  std::unique_ptr<httpapi::testing::HubServer> hs_;
  std::shared_ptr<testsupport::RecordingAudit> audit_ = std::make_shared<testsupport::RecordingAudit>();
  std::shared_ptr<platsettings::PlatformHealthTracker> health_ = platsettings::NewPlatformHealthTracker();
};

}  // namespace quintaro::kit::testing
