#pragma once
// Marketplace codes. A code is short upper-case text ("IF", "MCAI", "99"); it is stored as plain text
// in the ERP tables and in every record that carries a platform, so it stays a string here too.
#include <string>
#include <string_view>

namespace quintaro::domain {

using PlatformCode = std::string;

// Platforms with their own API.
inline constexpr std::string_view kPlatformIFood = "IF";
inline constexpr std::string_view kPlatformDeliveryDireto = "DD";
inline constexpr std::string_view kPlatformDeliveryMuch = "DM";
inline constexpr std::string_view kPlatformAnotaAi = "AA";
inline constexpr std::string_view kPlatformAiqFome = "AF";

// Platforms that speak Open Delivery.
inline constexpr std::string_view kPlatformTaveloDelivery = "TD";
inline constexpr std::string_view kPlatformQueroDelivery = "QD";
inline constexpr std::string_view kPlatformMisterCheff = "MC";
inline constexpr std::string_view kPlatformVovAzuviviz = "MCAI";
inline constexpr std::string_view kPlatform99Food = "99";
inline constexpr std::string_view kPlatformBrendi = "BD";
inline constexpr std::string_view kPlatformCCM = "CCM";
inline constexpr std::string_view kPlatformAmoDelivery = "AD";
inline constexpr std::string_view kPlatformPedidos10 = "P10";
inline constexpr std::string_view kPlatformDeliveryInBox = "DI";
inline constexpr std::string_view kPlatformMeuPedido = "MP";
inline constexpr std::string_view kPlatformKeeta = "KT";
inline constexpr std::string_view kPlatformCardapioWeb = "CW";
inline constexpr std::string_view kPlatformZesto = "ZS";

// The account an empty account id stands for, in storage, matching and display.
inline constexpr std::string_view kDefaultAccountID = "default";

}  // namespace quintaro::domain
