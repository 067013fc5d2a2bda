#pragma once
// The ingest worker of one Delivery Much account. While the account is active and its credentials
// are complete, it switches the store's companies online once per activation, then on every tick
// reads the platform's list of current orders and decides for each one: apply a cancellation,
// retry a stuck placeholder, follow the platform's status of a stored order (contact back-fill,
// release of platform-accepted orders, conclusion of orders the ERP never took), or take in a new
// order (archive, age rule, placeholder, import, the platform's "received", the interface message
// and, with automatic acceptance on, the release to the ERP). Switched off, it takes the companies
// offline and forgets the account's health. The platform's "accept" is sent by the order loops
// through the provider once the ERP has taken the order, never from here.
#include <atomic>
#include <chrono>
#include <memory>

#include "core/context.hpp"
#include "platform/deliverymuch/client.hpp"
#include "platform/kit/ingest.hpp"
#include "ports/delivery_much_store.hpp"
#include "ports/movimento.hpp"

namespace quintaro::deliverymuch {

// The platform is polled no more often than this, whatever the account's interval.
inline constexpr std::chrono::seconds kMinPollInterval{30};
// Switching the companies online or offline runs under a deadline of its own.
inline constexpr std::chrono::seconds kSwitchDeadline{30};

// What a pass needs besides the client. Only the store is required.
struct IngestDeps : kit::IngestDeps<ports::DeliveryMuchStore> {
  std::shared_ptr<ports::MovimentoWriter> MovSync;  // none: the ERP sale's platform status is not written
};

class Worker {
 public:
  Worker(std::shared_ptr<Client> client, IngestDeps deps);

  // Until `ctx` ends: a tick at once, then one per tick of the client's poll interval (at least
  // 30 s, read once). Returns at once without a client or a store.
  void RunIngestLoop(const core::Context& ctx);

  // One tick of the loop on the caller's task.
  void Tick(const core::Context& ctx);
  // One pass now, whatever the account's switches, under a 60 s deadline of its own.
  void RunOnce(const core::Context& ctx);

  // Whether the companies went online since the account became active.
  bool Online() const { return online_; }

 private:
  void activeTick(const core::Context& ctx);
  void inactiveTick(const core::Context& ctx);
  bool setCompaniesOnline(const core::Context& ctx);
  void setCompaniesOffline(const core::Context& ctx);
  void warnNotReadyOnce();

  const std::shared_ptr<Client> client_;
  const IngestDeps deps_;
  std::atomic<bool> was_active_{false};
  std::atomic<bool> online_{false};
};

}  // namespace quintaro::deliverymuch
