#pragma once
// How a Delivery Direto order status bears on the order: which statuses a new order may be taken
// in, which cancel it, and the platform's follow-up table for the shared rule
// (platform/kit/follow_up.hpp). Every word is compared trimmed and in upper case.
#include <string_view>

#include "platform/kit/follow_up.hpp"

namespace quintaro::deliverydireto {

// "WAITING" and "APPROVED": an order not yet stored may be taken in.
bool isPendingStatus(std::string_view status);
// The order status letter: "APPROVED" 'C', "IN_TRANSIT" 'T', "DONE" 'F'; '\0' for the rest.
char mapDDStatus(std::string_view status);
// The ERP sale's platform status: "IN_TRANSIT" 'T', "DONE" 'F'; '\0' for the rest.
char movimentoStatusForDD(std::string_view status);
// Cancelled on the platform: the mark, or the status "REJECTED".
bool isCancelledOrder(std::string_view status, bool is_canceled);

// A platform confirmation releases a pending order whatever the automatic-acceptance switch (the
// store accepted it on the platform); an order the ERP holds ("A") waits for it and a placeholder
// ("X") for its import; every other report only raises the letter.
inline constexpr kit::FollowUpRules kFollowUp{
    .letter = mapDDStatus,
    .sale = movimentoStatusForDD,
    .frozen = "XA",
    .conclude_pending_on = "",
    .release_needs_switch = false,
};

}  // namespace quintaro::deliverydireto
