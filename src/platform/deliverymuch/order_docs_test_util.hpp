#pragma once
// Delivery Much order documents for the worker's tests and the end-to-end flow.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quintaro::deliverymuch::testing {

// A complete order as the platform lists it: one product of two units, paid in cash on delivery;
// `created_at` absent when none is given.
inline std::string Doc(const std::string& id, const std::string& status, const std::string& stage,
                       const std::optional<std::string>& created_at) {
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
  if (created_at) j["created_at"] = *created_at;
  return j.dump();
}

}  // namespace quintaro::deliverymuch::testing
