#pragma once
// The order core's objects as the local API's narrow interfaces (the API builds before the order
// core and knows only its own interfaces).
#include <memory>
#include <string>
#include <vector>

#include "adapters/httpapi/deps.hpp"
#include "app/order_actions.hpp"
#include "app/provider_registry.hpp"

namespace quintaro::boot {

class ApiOrderActions final : public httpapi::OrderActions {
 public:
  explicit ApiOrderActions(std::shared_ptr<app::OrderActions> o) : o_(std::move(o)) {}
  core::Result<void> RequestERPImport(const core::Context& ctx, std::int64_t cod) override {
    return o_->RequestERPImport(ctx, cod);
  }
  core::Result<void> ImportArchivedOrder(const core::Context& ctx, std::int64_t cod) override {
    return o_->ImportArchivedOrder(ctx, cod);
  }
  core::Result<void> SetOrderStatusByCOD(const core::Context& ctx, std::int64_t cod,
                                         std::string_view status) override {
    return o_->SetOrderStatusByCOD(ctx, cod, status);
  }

 private:
  std::shared_ptr<app::OrderActions> o_;
};

class ApiProviderCodes final : public httpapi::ProviderCodes {
 public:
  explicit ApiProviderCodes(std::shared_ptr<app::RegisteredPlatforms> r) : r_(std::move(r)) {}
  std::vector<std::string> RegisteredCodes() const override { return r_->RegisteredCodes(); }

 private:
  std::shared_ptr<app::RegisteredPlatforms> r_;
};

}  // namespace quintaro::boot
