#pragma once
// The audit log: one record per marketplace step or internal order step, written to ifoodlogs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace quintaro::ports {

// Directions.
inline constexpr std::string_view kAuditRequest = "REQ";   // a call to a marketplace
inline constexpr std::string_view kAuditResponse = "RES";  // an answer or event from it
inline constexpr std::string_view kAuditError = "ERR";     // a failed step
inline constexpr std::string_view kAuditInternal = "INT";  // an internal step

// Platform of the system-wide clear of the integration tables.
inline constexpr std::string_view kAuditSystemPlatform = "QZ";

struct AuditEntry {
  std::string CodPedido;   // the marketplace's order id; empty for entries about no order
  std::string Plataforma;  // platform code
  std::string Acao;        // action name ("confirm", "order_saved", ...)
  std::string Direcao;     // kAudit* direction
  std::string Info;        // short free text
  std::optional<int> StatusCode;  // HTTP status of a call, when there was one
  std::string StatusDe;    // status letter before the step, empty when none
  std::string StatusPara;  // status letter after the step, empty when none
  std::optional<std::int64_t> DuracaoMS;
  std::string RequestID;   // when empty, the writer takes it from the context

  bool operator==(const AuditEntry&) const = default;
};

// Files one entry and returns at once. It never blocks and never fails: a writer whose queue is
// full drops the entry (and says so in its own log).
class AuditLogger {
 public:
  virtual ~AuditLogger() = default;
  virtual void Log(const core::Context& ctx, AuditEntry entry) = 0;
};

}  // namespace quintaro::ports
