#pragma once
// The ingest worker of one Delivery Direto account. The platform has no event feed: each pass
// lists the store's orders of the last two days (three pages at most, the offset carried to the
// next pass) and decides order by order. A new pending order is archived, stored as a placeholder
// ("X"), parsed and imported ("P") and, with automatic acceptance on, confirmed on the platform
// and released to the ERP ("A"); a placeholder left by a failed intake is taken in again; a
// cancelled order is marked "R"; a known order follows the platform's status upward.
//
// The worker sends no message to the operator interface (the order list shows the orders on its
// next read) and never removes the account from the health tracker.
#include <memory>
#include <string>

#include "core/context.hpp"
#include "platform/deliverydireto/client.hpp"
#include "platform/kit/ingest.hpp"
#include "platform/kit/poll_loop.hpp"
#include "ports/delivery_direto_store.hpp"
#include "ports/movimento.hpp"

namespace quintaro::deliverydireto {

// What a pass needs besides the client. Only the store is required.
struct IngestDeps : kit::IngestDeps<ports::DeliveryDiretoStore> {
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

  // One pass from `offset` under its own 60 s deadline, whatever the account's switches; answers
  // the offset the next pass starts from.
  int RunOnce(const core::Context& ctx, int offset);

  const std::string& IDConta() const { return id_conta_; }

  // The not-ready notice is given once per process for every Delivery Direto account; tests give
  // it again.
  static void RearmNotReadyNotice();

 private:
  const std::shared_ptr<Client> client_;
  const std::string id_conta_;
  const IngestDeps deps_;
};

}  // namespace quintaro::deliverydireto
