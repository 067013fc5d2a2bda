#pragma once
// One pass of the worker: the poll and the handling of its events. The new-order flow lives in
// worker.cpp, the status follow-up (cancellations and status reports) in worker_status.cpp. Every
// handler answers whether its event reached a settled end; one that did not stays on the platform
// and comes back at a later pass.
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "logging/logger.hpp"
#include "platform/kit/ingest.hpp"
#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/worker.hpp"

namespace quintaro::opendelivery::detail {

// The new-order flow's texts and codes; the other acknowledgements change only theirs.
inline constexpr kit::IngestTexts kTexts{
    .poll_fail_code = "OD_POLL_FAIL",
    .fetch_fail_log = "falha ao baixar JSON do pedido",
    .fetch_fail_code = "OD_FETCH_FAIL",
    .parse_fail_log = "falha ao fazer parse do pedido",
    .parse_fail_code = "OD_PARSE_FAIL",
    .placeholder_new_log = "novo evento — inserindo placeholder STATUS=X",
    .placeholder_retry_log = "placeholder STATUS=X encontrado — refazendo parse+apply",
    .placeholder_fail_log = "falha ao inserir placeholder",
    .placeholder_fail_code = "OD_PLACEHOLDER_INSERT_FAIL",
    .placeholder_fail_info = "insert failed: ",
    .apply_fail_log = "falha ao gravar pedido",
    .apply_fail_code = "OD_ORDER_SAVE_FAIL",
    .saved_log = "pedido gravado no MySQL",
    .saved_code = "OD_ORDER_RECEIVED",
    .ack_fail_log = "ACK CREATED falhou",
    .ack_fail_code = "OD_ACK_FAIL",
    .ack_fail_info = "ACK CREATED failed: ",
    .ack_sent_info = "ACK CREATED sent, event_id=",
    .status_lookup_fail_code = "OD_ORDER_STATUS_LOOKUP_FAIL",
    .auto_import_fail_code = "OD_AUTO_IMPORT_FAIL",
};

class Pass {
 public:
  Pass(const core::Context& ctx, Client& client, const std::string& id_conta, const IngestDeps& deps);

  void Run();

 private:
  using Fetched = kit::IngestSteps::Fetched;
  enum class Arrival { Concluded, Cancelled };

  bool dispatch(const Event& e);

  // ---- new order (worker.cpp) -------------------------------------------------------------------
  bool handleCreatedEvent(const Event& e);
  kit::IngestSteps::Outcome placeAndImport(kit::IngestSteps& k, const Event& e, const Fetched& f, bool placeholder,
                                           bool quiet);
  bool duplicate(const Event& e, std::string_view current_status, std::string_view audit_info);
  bool arriveEnded(const Event& e, const Fetched& f, bool placeholder, Arrival kind);

  // ---- status follow-up (worker_status.cpp) -----------------------------------------------------
  bool handleCancelledEvent(const Event& e);
  bool handleStatusEvent(const Event& e, const std::string& type);
  void syncStatusFromEvent(std::string_view order, const std::string& type);

  // ---- acknowledgements -------------------------------------------------------------------------
  // Untimed, unaudited; the failure only logged where the caller asks.
  core::Result<void> ack(const Event& e, std::string_view type);
  // Timed and audited with the texts given.
  bool ackTimed(const Event& e, std::string_view type, const kit::IngestTexts& texts);

  kit::EventRef ref(const Event& e) const { return kit::EventRef{e.EventID, e.OrderID}; }
  bool canceled() const;

  const core::Context& ctx_;
  Client& client_;
  const std::string& acct_;
  const IngestDeps& deps_;
  ports::OpenDeliveryStore& store_;
  const std::string platform_;
  kit::IngestSteps k_;
  const logging::Logger& log_;
};

}  // namespace quintaro::opendelivery::detail
