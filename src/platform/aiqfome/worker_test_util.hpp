/*
 * Builds the fixed inputs a worker needs to run against a fake peer: the JSON text of an order,
 * settings with the credentials filled in, and a client made from such settings. A caller usually
 * passes the peer's address to `ReadyConfig`, hands the result to `NewTestClient`, and lets the
 * peer serve what `Doc` returns. Nothing here keeps state between calls.
 */
#pragma once
// What the aiqfome worker's tests and benchmark share: an order document as aiqfome sends it and a
// client of the fake peer's store.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/aiqfome/client.hpp"
#include "support/fast_http_client.hpp"

namespace quintaro::aiqfome::testutil {

// A complete order under the "data" envelope: `items` products with one addition each, one payment.
inline std::string Doc(std::string_view id, bool is_read = false, bool is_cancelled = false, int items = 2) {
  // Starts as an explicit array so that `items` = 0 gives `[]`; a default-constructed value would
  // be written as `null`.
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i < items; ++i) {
    lines.push_back({{"name", "Pizza " + std::to_string(i)},
                     {"sku", 100 + i},
                     {"unit_value", 20},
                     {"quantity", 1},
                     {"observations", ""},
                     {"order_mandatory_items", nlohmann::json::array()},
                     {"order_additional_items", {{{"name", "Borda"}, {"sku", "8"}, {"value", 3}, {"quantity", 1}}}},
                     {"order_item_subitems", nlohmann::json::array()}});
  }
  // The amounts follow from the lines above: 20 for a product plus 3 for its addition is 23 per
  // item. With the default two items the subtotal is 46 and, with the delivery tax of 5, the total
  // is 51.
  nlohmann::json order = {
      {"id", std::string(id)},
      {"created_at", "2026-03-14 18:42:07"},
      {"is_read", is_read},
      {"is_cancelled", is_cancelled},
      {"order_observations", ""},
      {"is_aiqentrega_delivery", false},
      {"is_pickup", false},
      {"is_scheduled", false},
      {"items", lines},
      {"user",
       {{"name", "Ana"},
        {"surname", "Souza"},
        {"mobile_phone", "(11) 98765-4321"},
        {"address",
         {{"street_name", "Rua A"}, {"city_name", "Maringá"}, {"state_uf", "PR"}, {"neighborhood_name", "Centro"},
          {"number", 120}, {"zip_code", "87000-000"}}}}},
      {"payment_method",
       {{"name", "cartão online"}, {"subtotal", 23 * items}, {"delivery_tax", 5}, {"total", 23 * items + 5},
        {"change", 0}, {"pre_paid", true}}},
  };
  return nlohmann::json{{"data", order}}.dump();
}

inline AiqFomeConfig ReadyConfig(std::string url) {
  AiqFomeConfig cfg;
  cfg.BaseURL = std::move(url);
  cfg.Username = "loja";
  cfg.Password = "senha";
  cfg.ClientID = "cid";
  cfg.ClientSecret = "secret";
  return cfg;
}

// The clock is left at its default, so a test that needs a fake one has to build its own
// `ClientParts`.
inline std::shared_ptr<Client> NewTestClient(const AiqFomeConfig& cfg, std::string idconta = "loja1") {
  return std::make_shared<Client>(
      ClientParts{.idconta = std::move(idconta), .cfg = cfg, .hc = testsupport::FastHttpClient()});
}

}  // namespace quintaro::aiqfome::testutil
