#pragma once
// The order document as the parser decodes it, and the steps its files and tests share. Every
// member the document may carry is decoded (also those no record uses), so a wrong type anywhere
// fails the order before anything is built from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "domain/parsed_order.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::deliverydireto {

using core::RawJSON;
using kit::RawFields;

// An amount of money as the platform writes it: {"value": whole cents}. Absent counts as 0.
struct ddMoney {
  std::int64_t value = 0;
  double Reais() const { return static_cast<double>(value) / 100; }
};

struct ddCustomer {
  std::string id, firstName, lastName, telephone, document;
};

struct ddAddress {
  std::string street, number, complement, reference_point, neighborhood, city, state, zipcode;
};

struct ddTotal {
  ddMoney subtotal, deliveryFee, serviceFee, discount, total, requiredChange;
};

struct ddPaymentMethod {
  std::string paymentsId, name, cardBrand, creditcardsId;
};

struct ddOption {
  std::string id, name, customCode;
  double amount = 0;
  ddMoney price, unitPrice;
};

struct ddProperty {
  std::vector<ddOption> options;
};

struct ddItem {
  std::string id, name, comments, customCode;
  double amount = 0;
  ddMoney price, propertiesPrice, totalPrice;
  std::vector<ddProperty> properties;
};

struct ddCompoSub {
  std::string id, name, customCode;
  double amount = 0;
  ddMoney price;
};

struct ddCompositeItem {
  std::string id, name, comments, customCode;
  double amount = 0;
  ddMoney total;
  std::vector<ddCompoSub> items;
  std::vector<ddProperty> properties;
};

struct ddLoyalty {
  std::string benefitValue, customCode;
};

struct ddOrder {
  std::string id, orderNumber, created, status, type, notes, registeredDocument;
  bool isCanceled = false, isOnlinePayment = false, isRegisteredInvoice = false;
  std::optional<ddCustomer> customer;
  std::optional<ddAddress> address;
  std::optional<ddTotal> total;
  std::optional<ddPaymentMethod> paymentMethod;
  std::optional<std::string> scheduledDate;  // present with the scheduledOrder object
  std::vector<ddItem> items;
  std::vector<ddCompositeItem> compositeItems;
  std::optional<ddLoyalty> loyaltyprogramReward;
};

// ---- reading (reading.cpp) ---------------------------------------------------------------------

// An id: a JSON number as written, or a text holding a valid JSON number; null or absent is empty.
// Any other text (the empty one too) or type is a failure kept in `f`.
std::string ddID(RawFields& f, const RawJSON* parent, std::string_view key);
// A money object (absent or null: 0); a `value` that is not a whole number is a failure.
ddMoney ddMoneyAt(RawFields& f, const RawJSON* parent, std::string_view key);
// The whole document; failures kept in `f`.
ddOrder decodeOrder(RawFields& f, const RawJSON& root);

// ---- lines and payment (lines.cpp) --------------------------------------------------------------

void appendDDItem(const ddItem& item, std::vector<domain::VovAzuvivizOrderLine>& lines);
void appendDDComposite(const ddCompositeItem& combo, std::vector<domain::VovAzuvivizOrderLine>& lines);
void appendDDOptions(const std::vector<ddProperty>& properties, int parent,
                     std::vector<domain::VovAzuvivizOrderLine>& lines);
void appendDDLoyalty(const ddLoyalty& reward, std::vector<domain::VovAzuvivizOrderLine>& lines);
domain::IFoodPayment buildDDPayment(const ddOrder& o);

// Spaces, tabs, carriage returns and line feeds trimmed from both ends.
std::string_view trimSpace(std::string_view s);

}  // namespace quintaro::deliverydireto
