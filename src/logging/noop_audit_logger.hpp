#pragma once
// The audit logger used when the backend runs without a database: it discards every entry.
#include "ports/audit.hpp"

namespace quintaro::logging {

class NoopAuditLogger final : public ports::AuditLogger {
 public:
  void Log(const core::Context&, ports::AuditEntry) override {}
};

}  // namespace quintaro::logging
