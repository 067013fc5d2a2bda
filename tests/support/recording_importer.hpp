#pragma once
// An order importer that records the release requests it is given and grants them all.
#include <cstdint>
#include <mutex>
#include <vector>

#include "ports/order_importer.hpp"

namespace quintaro::testsupport {

class RecordingImporter final : public ports::OrderImporter {
 public:
  core::Result<void> RequestERPImport(const core::Context&, std::int64_t cod) override {
    std::lock_guard lk(mu_);
    cods_.push_back(cod);
    return {};
  }
  std::vector<std::int64_t> Cods() const {
    std::lock_guard lk(mu_);
    return cods_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::int64_t> cods_;
};

}  // namespace quintaro::testsupport
