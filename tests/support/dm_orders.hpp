#pragma once
// A Delivery Much order as the platform lists it, for the connector's tests and the backend's
// flows: a delivery of two burgers paid in cash on delivery.
//
//   peer.SetOrders(nlohmann::json{{"docs", {DMOrderDoc("o1", now - 1min)}}}.dump());
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/time.hpp"

namespace quintaro::testsupport {

// `created` absent: no creation time.
inline nlohmann::json DMOrderDoc(std::string_view id, std::optional<core::SysTime> created,
                                 std::string_view status = "OPENED", std::string_view stage = "WAITING_COMPANY") {
  auto j = nlohmann::json::parse(R"({
    "code": " 4521 ",
    "consumer": {"id": "cons-1", "name": "Maria Silva", "phone": "(11) 98765-4321", "cpf": "123.456.789-09"},
    "delivery_form": {"method": "DELIVERY", "address": {"street": "Rua das Flores", "number": 123,
      "district": "Centro", "city": "Sao Paulo", "state_acronym": "SP", "postal_code": "01310-100"}},
    "products": [{"id": "p1", "name": "X-Burger", "quantity": 2, "total_price": 20.5}],
    "payment": {"subtotal": 20.5, "delivery": 5, "total": 25.5, "payment_form": {"method": "money"}}
  })");
  j["id"] = id;
  j["status"] = status;
  j["stage"] = stage;
  if (created) j["created_at"] = core::FormatRFC3339Nano(*created);
  return j;
}

}  // namespace quintaro::testsupport
