#pragma once
// The ingest worker of one aiqfome account. aiqfome has no event feed and no acknowledgement: each
// pass reads the unread order list, and an order leaves it only when someone marks it read (this
// program when it takes the order, or another integrator). So a pass decides per listed order:
// new (placeholder, document, archive, parse, import, "new_order"), a placeholder left by an
// interrupted intake (the same without a new placeholder), cancelled (the stored row marked), or
// known. With automatic acceptance on, a freshly imported order is taken on the platform (marked
// read) and released to the ERP. The first pass and every fourth after it also read the cancelled
// list, the only news of a cancellation that came after the order left the unread list.
//
// An order whose document says another integrator already read it stays a placeholder: whoever
// read it owns it. Passes of one account never overlap; the store's insert-if-absent placeholder
// and its refusal to import over a row already past "X" (ports::ErrOrderAlreadyImported) keep
// any other writer's pass from storing an order twice.
#include <chrono>
#include <memory>

#include "core/context.hpp"
#include "platform/aiqfome/client.hpp"
#include "platform/kit/ingest.hpp"
#include "ports/aiqfome_store.hpp"

namespace quintaro::aiqfome {

// What a pass needs besides the client. Only the store is required.
using IngestDeps = kit::IngestDeps<ports::AiqFomeStore>;

inline constexpr std::chrono::seconds kAFPassDeadline{90};
inline constexpr int kMaxUnreadPages = 10;
inline constexpr int kMaxCancelledPages = 5;
// The cancelled list is read on the first pass and on every pass whose count is a multiple of this.
inline constexpr int kCancelledScanEvery = 4;

// Until `ctx` ends: a pass at once (with the cancelled scan), then one per tick of the client's poll
// interval (at least 5 s, read once) while the account is active and ready. Returns at once without
// a client or a store.
void RunIngestLoop(const core::Context& ctx, const std::shared_ptr<Client>& client, const IngestDeps& deps);

// One pass under a 90 s deadline of its own: the unread list, every entry in order, then the
// cancelled scan when `scan_cancelled`.
void RunOnce(const core::Context& ctx, Client& client, const IngestDeps& deps, bool scan_cancelled);

// The missing-credentials notice is logged once per process, for every account together; tests
// re-arm it.
void rearmNotReadyNotice();

}  // namespace quintaro::aiqfome
