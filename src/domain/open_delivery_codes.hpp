#pragma once
// The fourteen platforms that speak Open Delivery: one connector whose operations take the code.
#include <algorithm>
#include <array>
#include <string_view>

#include "domain/platform_code.hpp"

namespace quintaro::domain {

inline constexpr std::array<std::string_view, 14> kOpenDeliveryCodes{
    kPlatformVovAzuviviz, kPlatform99Food,       kPlatformTaveloDelivery, kPlatformBrendi,   kPlatformCCM,
    kPlatformQueroDelivery, kPlatformPedidos10,  kPlatformMisterCheff,    kPlatformAmoDelivery,
    kPlatformDeliveryInBox, kPlatformMeuPedido,  kPlatformKeeta,          kPlatformCardapioWeb,
    kPlatformZesto};

// Exactly one of the codes, byte for byte (no trimming, no case folding).
inline bool IsOpenDeliveryCode(std::string_view code) {
  return std::find(kOpenDeliveryCodes.begin(), kOpenDeliveryCodes.end(), code) != kOpenDeliveryCodes.end();
}

}  // namespace quintaro::domain
