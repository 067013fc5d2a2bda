#pragma once
// The platform hooks the table installs into its rows: pure functions of an order document or a
// merchant id.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::opendelivery {

// The document's "delivery"."deliveredBy", trimmed, is "MARKETPLACE" in any case: the platform's own
// couriers deliver. False for a document that does not read.
bool orderIsPartnerLogistics(std::string_view doc);

// The document's top-level "type" trimmed and upper-cased; empty when the document does not read.
std::string orderType(std::string_view doc);

// The order is picked up or eaten at the store ("TAKEOUT" or "INDOOR").
bool orderIsTakeoutOrIndoor(std::string_view doc);

// Keeta polls by a name-based UUID (version 5, URL namespace) of the merchant's address on Keeta:
// the scheme and host of Keeta's default API address, "/merchant/", the trimmed merchant id. The
// host is the build's, never an account's base address, so every store keeps one id.
std::string keetaMerchantUUID(std::string_view merchant_id);

// {"keetaMerchantId":<id>} for a trimmed merchant id that is a decimal integer above 0 within 64
// bits; otherwise "merchant_id deve ser o id numérico da loja na Keeta".
core::Result<std::string> keetaOnboardingBody(std::string_view merchant_id);

// The store's own couriers deliver (also for a document that does not read).
bool keetaReadyBeforeDispatch(std::string_view doc);

}  // namespace quintaro::opendelivery
