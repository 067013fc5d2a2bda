#pragma once
// The ingest worker of one Open Delivery account: polls the platform's events (or the events the
// client makes of its order list) and handles each one. A new order is fetched, its private fields
// opened, archived, parsed and imported as pending ("X" placeholder, then "P"), announced and,
// with automatic acceptance on, released to the ERP; an order that arrives already ended is stored
// complete as concluded or cancelled and never becomes a sale. Cancellations and the platform's
// status reports are applied to the stored order by the status follow-up. The worker never sends
// a status to the platform: that is the order loops' work through the provider.
//
// An event is acknowledged once its handling reached a settled end; a failed one stays on the
// platform and a later pass handles it again. An order whose event stayed there keeps its later
// events of the same pass there too, so a cancellation never overtakes the order's own failed
// arrival.
//
// The loop and the local API's ingest-once pass may run passes of one account at the same time;
// the store's insert-if-absent placeholder and its refusal to import over a row that already left
// "X" (ports::ErrOrderAlreadyImported) keep such passes from writing an order twice.
#include <memory>
#include <string>

#include "core/context.hpp"
#include "platform/kit/ingest.hpp"
#include "platform/kit/poll_loop.hpp"
#include "platform/opendelivery/client.hpp"
#include "ports/movimento.hpp"
#include "ports/open_delivery_store.hpp"

namespace quintaro::opendelivery {

// What a pass needs besides the client. Only the store is required.
struct IngestDeps : kit::IngestDeps<ports::OpenDeliveryStore> {
  std::shared_ptr<ports::MovimentoWriter> MovSync;  // none: the ERP sale's platform status is not written
};

class Worker {
 public:
  // `id_conta`: the account (blank counts as "default" in the store and the health marks).
  Worker(std::shared_ptr<Client> client, std::string id_conta, IngestDeps deps);

  // Until `ctx` ends: a pass at once, then one per tick of the client's poll interval (at least
  // 5 s, read once) while the account is active and ready. Returns at once without a client or a
  // store.
  void RunIngestLoop(const core::Context& ctx);

  // One pass now on the caller's task, whatever the account's switches (the caller checks
  // readiness); not serialised with a loop pass. Onboarding, poll, then every event in order,
  // under a 60 s deadline of its own.
  void IngestOnce(const core::Context& ctx);

  const std::string& IDConta() const { return id_conta_; }

 private:
  void runOnce(const core::Context& ctx);
  void warnNotReadyOnce();

  const std::shared_ptr<Client> client_;
  const std::string id_conta_;
  const IngestDeps deps_;
  kit::NoticeOnce not_ready_once_;
};

}  // namespace quintaro::opendelivery
