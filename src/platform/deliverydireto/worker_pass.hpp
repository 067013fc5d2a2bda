/*
 * Binds one poll to one short-lived object whose steps share the context, client, account and
 * store through its members. Run is the entry point; processOrder then chooses between marking a
 * cancellation, taking the order in and perhaps accepting it, and following the platform's status.
 */
#pragma once
// One pass of the worker: the listing and the decision for each listed order. The intake lives in
// worker.cpp, the automatic acceptance and the status follow-up in worker_status.cpp.
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "logging/logger.hpp"
#include "platform/deliverydireto/client.hpp"
#include "platform/deliverydireto/worker.hpp"
#include "platform/kit/ingest.hpp"
#include "ports/order_store_results.hpp"

namespace quintaro::deliverydireto::detail {

// Goes into the archive, the health marks and the shared ingest steps, so rows and marks already
// written are found under this value.
inline constexpr std::string_view kPlatform = "DD";

// Designated initialisers must keep the order in which kit::IngestTexts declares its fields;
// moving a line out of that order does not compile.
inline constexpr kit::IngestTexts kTexts{
    .poll_fail_code = "DD_POLL_FAIL",
    .fetch_fail_log = "",
    .fetch_fail_code = "",
    .parse_fail_log = "parse do pedido falhou",
    .parse_fail_code = "DD_PARSE_FAIL",
    .placeholder_new_log = "",
    .placeholder_retry_log = "placeholder STATUS=X encontrado — refazendo parse+apply",
    .placeholder_fail_log = "inserção do placeholder falhou",
    .placeholder_fail_code = "DD_PLACEHOLDER_INSERT_FAIL",
    .placeholder_fail_info = "insert failed: ",
    .apply_fail_log = "aplicação do pedido falhou",
    .apply_fail_code = "DD_APPLY_FAIL",
    .saved_log = "pedido gravado no MySQL",
    .saved_code = "DD_ORDER_RECEIVED",
    .ack_fail_log = "",
    .ack_fail_code = "",
    .ack_fail_info = "",
    .ack_sent_info = "",
    .status_lookup_fail_code = "DD_STATUS_LOOKUP_FAIL",
    .auto_import_fail_code = "DD_AUTO_IMPORT_FAIL",
};

// Holds references and owns none of them, so it is built for a single run and dropped.
class Pass {
 public:
  Pass(const core::Context& ctx, Client& client, const std::string& id_conta, const IngestDeps& deps);

  // Answers the offset the next pass starts from.
  int Run(int offset);

 private:
  // ---- worker.cpp ---------------------------------------------------------------------------------
  void processOrder(const std::string& raw);
  void ingestNewOrder(const std::string& order, const std::string& status, const std::string& raw);
  void pollFailed(const core::Error& err, std::size_t partial);
  bool canceled() const;

  // ---- worker_status.cpp --------------------------------------------------------------------------
  void markCancelled(const std::string& order, const std::string& status);
  void maybeAutoAccept(const std::string& order);
  void syncStatusFromPlatform(const std::string& order, const std::string& status);

  const core::Context& ctx_;
  Client& client_;
  const std::string& acct_;
  const IngestDeps& deps_;
  ports::DeliveryDiretoStore& store_;
  // Must stay declared before log_, which is bound to this object's logger: members are
  // initialised in declaration order.
  kit::IngestSteps k_;
  const logging::Logger& log_;
};

}  // namespace quintaro::deliverydireto::detail
