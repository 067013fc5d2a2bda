#pragma once
// The Open Delivery order fixtures (tests/fixtures/opendelivery) and the platform each one is read as.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "support/test_db.hpp"

namespace quintaro::opendelivery {

inline std::string ReadODFixture(std::string_view name) {
  return testsupport::ReadFile(testsupport::FixturePath(fmt::format("opendelivery/{}.json", name)));
}

// (platform code, fixture name)
inline const std::vector<std::pair<std::string, std::string>>& ODFixtures() {
  static const std::vector<std::pair<std::string, std::string>> kFixtures{
      {"TD", "delivery_fees"},       {"CCM", "keyed_fees"},          {"BD", "scheduled_takeout"},
      {"MCAI", "mcai_indoor_tab"},   {"MCAI", "mcai_indoor_place"},  {"KT", "keeta"},
      {"MP", "meupedido_card"},      {"99", "food99"},               {"AD", "amodelivery"},
      {"DI", "deliveryinbox"},       {"MC", "mistercheff"},          {"QD", "querodelivery"},
  };
  return kFixtures;
}

}  // namespace quintaro::opendelivery
