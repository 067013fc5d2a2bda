#pragma once
// The ingest worker of one iFood account: polls the account's event queue and handles each event.
// A new order is fetched, archived, parsed and imported as pending ("X" placeholder, then "P");
// cancellations, conclusions and the other order events update the stored order. An event is
// acknowledged only once its handling reached a settled end, so iFood delivers a failed one again
// and a later pass retries it.
//
// One poll's events are handled per order in the order they were created, and a cancellation is
// settled before its order's arrival is looked at, remembered by the store when it meets no row
// (platform/kit/event_rules.hpp: the rules every marketplace's events follow). An order the ERP already sold or
// archived is never begun again: the store refuses its placeholder, and the event is acknowledged
// as a duplicate.
//
// The loop and the local API's ingest-once pass may run passes of one account at the same time;
// the store's insert-if-absent placeholder and its refusal to import over a row that already left
// "X" (ports::ErrOrderAlreadyImported) keep such passes from writing an order twice.
#include <memory>

#include "core/context.hpp"
#include "platform/ifood/client.hpp"
#include "platform/kit/ingest.hpp"
#include "platform/kit/poll_loop.hpp"
#include "ports/ifood_store.hpp"

namespace quintaro::ifood {

// What a pass needs besides the client. Only the store is required.
using IngestDeps = kit::IngestDeps<ports::IFoodStore>;

using kit::kMaxOrderAge;
using kit::kMinPollInterval;
using kit::kPassDeadline;

// Until `ctx` ends: a pass at once, then one per tick of the client's poll interval (at least 5 s)
// while the account is active and ready. Returns at once without a client or a store.
void RunIngestLoop(const core::Context& ctx, const std::shared_ptr<Client>& client, const IngestDeps& deps);

// One pass: poll, then handle every event received, in order, under a 60 s deadline of its own.
void RunOnce(const core::Context& ctx, Client& client, const IngestDeps& deps);

// The incomplete-configuration notice is logged once per process, for every account together;
// tests re-arm it.
void rearmNotReadyNotice();

}  // namespace quintaro::ifood
