#pragma once
// The steps of the Open Delivery parser, shared by its files and their tests.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "domain/parsed_order.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::opendelivery {

using core::Json;
using kit::Fields;

struct ParseFlags {
  bool LegacyComposedPaymentCode = false;
  bool IndoorMesaComanda = false;
  bool SponsoredDiscountAsPayment = false;
  bool PickupCodeInObs = false;
};

// ---- shapes read (reading.cpp) -----------------------------------------------------------------

// A quantity as text or number: absent and null give 0, a text is trimmed and read as a number; a
// text that is no number, or any other JSON type, is a reading failure kept in `f`.
double qtyWire(Fields& f, const Json* parent, std::string_view key);

// A money object {"value": number}: absent when the member is absent or null.
std::optional<double> moneyValue(Fields& f, const Json* parent, std::string_view key);

struct ODOtherFee {
  std::string name;
  std::string type;
  std::optional<double> price;
};

// "otherFees" as a list, one fee object, or an object keyed by fee type (whose empty names and types
// become the key). Only a list entry of the wrong shape is a failure; every other unreadable form
// gives no fees.
std::vector<ODOtherFee> readOtherFees(Fields& f, const Json* root);

struct ODSponsorship {
  std::string name;
  std::optional<double> amount;
};

struct ODDiscount {
  std::string target;
  std::string targetId;
  std::optional<double> amount;
  std::vector<ODSponsorship> sponsorshipValues;
};

// "discounts" as a list, or one discount kept when it names a sponsor. Never fails: what does not
// read gives none.
std::vector<ODDiscount> readDiscounts(const Json* root);

// ---- header steps (parser.cpp) -----------------------------------------------------------------

core::Result<domain::ParsedOrder> parseOpenDeliveryOrder(std::string_view doc, const ParseFlags& flags);

// RFC 3339, or with the offset written as a sign and four digits; nothing for any other text.
std::optional<domain::TimePoint> parseODTime(std::string_view s);

// Open Delivery phones may carry a trunk "0" before the area code; no digits leave both parts blank.
inline constexpr kit::PhoneRule kODPhone{.drop_leading_zeros = true, .blank_without_digits = true};

struct IndoorPlace {
  std::string table;
  std::string tab;
  std::string label;
};
IndoorPlace resolveIndoor(std::string_view mode, std::string_view place, std::string_view tab,
                          std::string_view place_label, std::string_view mesa, std::string_view comanda);
std::string afterLastPipe(std::string_view s);
bool indoorLinkable(std::string_view s);

// ---- lines and payments (lines.cpp) -------------------------------------------------------------

std::vector<domain::VovAzuvivizOrderLine> parseOrderItems(Fields& f, const Json* root);
void grossUpItemDiscounts(std::vector<domain::VovAzuvivizOrderLine>& lines, const std::vector<ODDiscount>& discounts,
                          double items_price);
std::vector<domain::IFoodPayment> parseODPayments(Fields& f, const Json* payments, bool legacy_code);
std::string mapODPaymentMethodName(std::string_view method);
void applyStoreCardPayments(const Json& root, std::vector<domain::IFoodPayment>& payments);
std::string bandeiraSEFAZ(std::string_view brand);

// ---- payload adapters (adapters.cpp) -------------------------------------------------------------

std::string adaptAmoDeliveryPayload(std::string_view doc);
std::string adaptDeliveryInBoxPayload(std::string_view doc);
std::string adaptKeetaPayload(std::string_view doc);
std::string adaptMisterChefPayload(std::string_view doc);
std::string adaptQueroDeliveryPayload(std::string_view doc);
void adapt99FoodPatch(std::string_view received, domain::OpenDeliveryOrderPatch& patch);

}  // namespace quintaro::opendelivery
