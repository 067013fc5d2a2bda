#pragma once
// Recording fakes for the route tests and a fixture with the real order store on a fresh ERP
// database, reached through NewRouter in process with the API key.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/deps.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/mysql/integration_repo_test_util.hpp"
#include "core/json.hpp"
#include "support/recording_audit.hpp"

namespace quintaro::httpapi::testing {

inline constexpr std::string_view kTestKey = "RouteKey0123456789abcdefABCDEF01";

// Records each call as "<op> <cod>[ <status>]" and fails with `fail` when it is set.
class FakeOrderActions final : public OrderActions {
 public:
  core::Result<void> RequestERPImport(const core::Context&, std::int64_t cod) override {
    return record("import " + std::to_string(cod));
  }
  core::Result<void> ImportArchivedOrder(const core::Context&, std::int64_t cod) override {
    return record("import-archived " + std::to_string(cod));
  }
  core::Result<void> SetOrderStatusByCOD(const core::Context&, std::int64_t cod, std::string_view status) override {
    return record("status " + std::to_string(cod) + " " + std::string(status));
  }
  std::vector<std::string> calls;
  std::string fail;

 private:
  core::Result<void> record(std::string call) {
    calls.push_back(std::move(call));
    if (!fail.empty()) return core::Fail("{}", fail);
    return {};
  }
};

class FakeFees final : public FeeParser {
 public:
  std::vector<domain::OrderFeeRow> ParseFees(std::string_view doc) const override {
    std::lock_guard lk(mu_);
    docs.emplace_back(doc);
    return {{.Tipo = "SERVICE_FEE", .Nome = "Taxa de serviço", .Valor = 1.5}};
  }
  mutable std::vector<std::string> docs;

 private:
  mutable std::mutex mu_;
};

class FakeReconciler final : public AccountReconciler {
 public:
  core::Result<void> Reconcile(const core::Context& ctx, std::string_view code) override {
    codes.emplace_back(code);
    had_deadline = ctx.Deadline().has_value();
    if (!fail.empty()) return core::Fail("{}", fail);
    return {};
  }
  std::vector<std::string> codes;
  bool had_deadline = false;
  std::string fail;
};

// A request through the handler, with the key unless `with_key` is false.
inline ResponseWriter CallV1(const Handler& h, std::string_view method, std::string_view path, std::string body = {},
                             bool with_key = true) {
  if (!with_key) return Call(h, method, path, {}, std::move(body));
  return Call(h, method, path, {{"X-API-Key", std::string(kTestKey)}}, std::move(body));
}

inline core::Json BodyJSON(const ResponseWriter& w) {
  auto j = core::ParseJSON(w.Body());
  return j ? *j : core::Json("<not JSON: " + w.Body() + ">");
}

// The real order store over a fresh ERP database in every store field.
class RoutesDBTest : public mysql::RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (IsSkipped()) return;
    deps_.Cfg.APIStaticKey = std::string(kTestKey);
    deps_.Reader = repo_;
    deps_.OrderDeleter = repo_;
    deps_.PlatformAccounts = repo_;
    deps_.Audit = audit_;
  }
  Handler router() { return NewRouter(deps_); }
  std::int64_t lastCod(std::string_view table = "ifoodmovimento") {
    return std::stoll(scalar("SELECT MAX(COD) FROM " + std::string(table)));
  }

  Deps deps_;
  std::shared_ptr<testsupport::RecordingAudit> audit_ = std::make_shared<testsupport::RecordingAudit>();
};

}  // namespace quintaro::httpapi::testing
