#pragma once
// How an Open Delivery event word bears on a stored order: Open Delivery's follow-up table for the
// shared rule (platform/kit/follow_up.hpp) and the tests on cancellation words.
#include <string_view>

#include "platform/kit/follow_up.hpp"
#include "platform/opendelivery/events.hpp"

namespace quintaro::opendelivery {

// The ERP sale's platform status for a word: 'T' for the dispatch words, 'I' for the ready
// words, 'F' for the ending words; '\0' for the rest (confirmations included: no write).
char movimentoStatusForEvent(std::string_view word);

// A request or a refusal of cancellation: the word contains "CANCEL" and also "REQUEST" or
// "DENIED" (trimmed, any case). The order stays alive.
bool cancelEventIsNegotiation(std::string_view word);

// The word ends the order for good: blank, or a cancellation that is no negotiation ("CREATED"
// and "CREATING" never are).
bool cancellationPollEventIsRealCancel(std::string_view event_type);

// A platform confirmation releases a pending order only with automatic acceptance on; dispatch
// and ending reports conclude a pending or approved order without a sale; "X", "P" and "A" rows
// are otherwise moved only by the import and the order loops.
inline constexpr kit::FollowUpRules kFollowUp{
    .letter = eventToStatus,
    .sale = movimentoStatusForEvent,
    .frozen = "XPA",
    .conclude_pending_on = "TF",
    .release_needs_switch = true,
};

}  // namespace quintaro::opendelivery
