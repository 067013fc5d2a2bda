#pragma once
// One pass of the worker: the order list and the decision for each listed order. The new-order
// steps live in worker_pass.cpp, the status follow-up in worker_status.cpp.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.hpp"
#include "domain/time_point.hpp"
#include "logging/logger.hpp"
#include "platform/deliverymuch/parser.hpp"
#include "platform/deliverymuch/worker.hpp"
#include "platform/kit/ingest.hpp"

namespace quintaro::deliverymuch::detail {

inline constexpr std::string_view kPlatform = "DM";

inline constexpr kit::IngestTexts kTexts{
    .poll_fail_code = "DM_POLL_FAIL",
    .fetch_fail_log = "fetch falhou",
    .fetch_fail_code = "DM_POLL_FAIL",
    .parse_fail_log = "parse falhou",
    .parse_fail_code = "DM_PARSE_FAIL",
    .placeholder_new_log = "novo pedido — inserindo placeholder STATUS=X",
    .placeholder_retry_log = "placeholder STATUS=X encontrado — refazendo parse+apply",
    .placeholder_fail_log = "placeholder falhou",
    .placeholder_fail_code = "DM_PLACEHOLDER_FAIL",
    .placeholder_fail_info = "",
    .apply_fail_log = "gravação do pedido falhou",
    .apply_fail_code = "DM_APPLY_FAIL",
    .saved_log = "pedido gravado",
    .saved_code = "DM_ORDER_SAVED",
    .ack_fail_log = "receive (ack) falhou",
    .ack_fail_code = "DM_ACTION_FAIL",
    .ack_fail_info = "",
    .ack_sent_info = "",
    .status_lookup_fail_code = "DM_STATUS_UPDATE_FAIL",
    .auto_import_fail_code = "DM_AUTO_IMPORT_FAIL",
};

logging::Logger WorkerLog(const core::Context& ctx, std::string_view acct);

// The order status letter the platform's status and stage stand for (both trimmed and upper
// case); '\0' when none.
char mapDMStatus(std::string_view status, std::string_view stage);
// `created_at` by the parser's date rule; nothing when absent or unreadable.
std::optional<domain::TimePoint> probeCreatedAt(std::string_view doc);
struct Contact {
  std::string DDD, Phone, Document;
};
// The customer's phone and document by the parser's rules; nothing when both are empty.
std::optional<Contact> probeContact(std::string_view doc);

class Pass {
 public:
  Pass(const core::Context& ctx, Client& client, const IngestDeps& deps);
  void Run();

 private:
  void processOrder(const std::string& raw);
  void ingestNewOrder(const Probe& p, const std::string& raw, bool retry);
  void syncStatusForExisting(const Probe& p, const ports::OrderStatusRef& st, const std::string& raw);
  void backfill(std::string_view order, const std::string& raw);

  const core::Context& ctx_;
  Client& client_;
  const std::string acct_;
  const IngestDeps& deps_;
  ports::DeliveryMuchStore& store_;
  kit::IngestSteps k_;
  const logging::Logger& log_;
};

}  // namespace quintaro::deliverymuch::detail
