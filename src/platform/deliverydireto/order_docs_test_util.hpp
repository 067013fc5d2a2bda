#pragma once
// Delivery Direto order documents for the worker's tests and benchmark.
#include <string>

#include <fmt/format.h>

namespace quintaro::deliverydireto::testing {

// A complete order as the platform lists it.
inline std::string Doc(const std::string& id, const std::string& status, bool canceled = false) {
  return fmt::format(
      R"({{"id":{},"orderNumber":{},"created":"2026-05-12 14:30:00","status":"{}","isCanceled":{},"type":"delivery",)"
      R"("customer":{{"id":55,"firstName":"Ana","lastName":"Souza","telephone":"11987654321"}},)"
      R"("address":{{"street":"Rua A","number":"10","neighborhood":"Centro","city":"São Paulo","state":"SP"}},)"
      R"("total":{{"subtotal":{{"value":2000}},"deliveryFee":{{"value":500}},"total":{{"value":2500}}}},)"
      R"("paymentMethod":{{"paymentsId":3,"name":"Dinheiro"}},)"
      R"("items":[{{"id":1,"name":"Pizza","customCode":"101","amount":1,"price":{{"value":2000}},"total":{{"value":2000}}}}]}})",
      id, id, status, canceled ? "true" : "false");
}

}  // namespace quintaro::deliverydireto::testing
