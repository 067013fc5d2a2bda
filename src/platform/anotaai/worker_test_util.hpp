#pragma once
// What the Anota AI worker's and provider's tests and benchmark share: an order document as the
// gateway sends it, a list document, and a ready client of the fake gateway.
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/anotaai/client.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/fast_http_client.hpp"

namespace quintaro::anotaai::testutil {

// `ago` before now, in UTC as the platform writes it.
inline std::string CreatedAgo(std::chrono::minutes ago) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// A complete order under the "info" envelope: `items` products with one sub-item each, one payment.
inline std::string Doc(std::string_view id, int check = 0, int items = 2,
                       const std::string& created = CreatedAgo(std::chrono::minutes(10))) {
  std::string lines;
  for (int i = 0; i < items; ++i) {
    lines += fmt::format(
        R"({}{{"name":"Pizza {}","quantity":1,"externalId":"{}","price":20,"totalPrice":23,"observation":"",
            "subitems":[{{"name":"Borda","quantity":1,"externalId":"8","price":3,"totalPrice":3}}]}})",
        i ? "," : "", i, 100 + i);
  }
  return fmt::format(R"({{"success":true,"info":{{"_id":"{}","shortReference":42,"check":{},
      "createdAt":"{}","type":"DELIVERY","total":{},"deliveryFee":5,
      "customer":{{"id":"c1","name":"Ana Souza","phone":"(11) 98765-4321"}},
      "deliveryAddress":{{"streetName":"Rua A","streetNumber":120,"neighborhood":"Centro","city":"Maringá",
                          "state":"PR","postalCode":"87000-000"}},
      "items":[{}],
      "payments":[{{"name":"Cartão","code":"card","value":{},"prepaid":true}}]}}}})",
                     id, check, created, 23 * items + 5, lines, 23 * items + 5);
}

// A list document with these (id, check as raw JSON) entries.
inline std::string List(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string docs;
  for (const auto& [id, check] : entries) {
    docs += fmt::format(R"({}{{"_id":"{}","check":{}}})", docs.empty() ? "" : ",", id, check);
  }
  return fmt::format(R"({{"success":true,"info":{{"docs":[{}]}}}})", docs);
}

inline AnotaAiConfig ReadyConfig(const testsupport::FakeAAPeer& peer, std::string cache_dir) {
  AnotaAiConfig c;
  c.Token = testsupport::FakeAAPeer::StoreToken("7");
  c.APIv2 = true;
  c.GatewayURL = peer.URL();
  c.ClientID = "cid";
  c.ClientSecret = "secret";
  c.TokenCacheDir = std::move(cache_dir);
  c.Active = true;
  return c;
}

inline std::shared_ptr<Client> NewTestClient(AnotaAiConfig cfg, std::string_view idconta = "loja1") {
  return NewClient(idconta, std::move(cfg), ClientOptions{.hc = testsupport::FastHttpClient(nullptr, /*retry_on_429=*/false)});
}

}  // namespace quintaro::anotaai::testutil
