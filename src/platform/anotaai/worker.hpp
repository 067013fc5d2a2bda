#pragma once
// The ingest worker of one Anota AI account. Each pass reads the pending-order list; every entry
// carries the order's check code, so the list alone says what happened to an order: 0 a new order
// (placeholder, document, archive, parse, import, "new_order", then the acceptance on the platform
// when the operator's switch is on), 1 accepted on the platform's own panel (the stored order is
// released to the ERP, whatever the switch), a cancel code (the stored row marked). An order that
// left the list is fetched again while it is pending or recently imported, since a cancellation may
// only show on its document.
//
// Passes of one account never overlap; the store's insert-if-absent placeholder and its refusal to
// import over a row already past "X" (ports::ErrOrderAlreadyImported) keep any other writer's pass
// from storing an order twice.
#include <chrono>
#include <memory>

#include "core/context.hpp"
#include "platform/anotaai/client.hpp"
#include "platform/kit/ingest.hpp"
#include "ports/anotaai_store.hpp"
#include "ports/movimento.hpp"

namespace quintaro::anotaai {

// What a pass needs besides the client. Only the store is required.
using IngestDeps = kit::IngestDeps<ports::AnotaAiStore>;

inline constexpr std::chrono::seconds kAAPassDeadline{60};

// Until `ctx` ends: a pass at once (or the not-ready notice), then one per tick of the client's
// poll interval (at least 5 s, read once). `sales` is taken for the runtime's sake: Anota AI
// orders get no sale-status writes from here. Returns at once without a client or a store.
void RunIngestLoop(const core::Context& ctx, const std::shared_ptr<Client>& client, const IngestDeps& deps,
                   std::shared_ptr<ports::MovimentoWriter> sales = nullptr);

// One pass under a 60 s deadline of its own: the list, every entry in order, the reconciliation.
void RunOnce(const core::Context& ctx, Client& client, const IngestDeps& deps);

// The notice for a client that is not ready: "AA_TOKEN_MISSING" as INFO once per reason (the
// health untouched); any other code marks an active account's health on every call and warns
// when the reason is new.
void warnNotReady(Client& client, const std::shared_ptr<ports::HealthMarker>& health);

}  // namespace quintaro::anotaai
