#include "domain/order_status.hpp"

#include <gtest/gtest.h>

namespace quintaro::domain {
namespace {

TEST(OrderStatusRank, LettersWordsAndNoise) {
  struct Case {
    const char* status;
    int rank;
  } cases[] = {
      {"X", 1}, {"P", 2}, {"A", 3}, {"I", 4}, {"C", 5}, {"T", 6}, {"V", 7}, {"F", 8}, {"R", 99},
      {" c ", 5},                      // trimmed and upper-cased
      {"\t\u00a0f\u3000", 8},          // Unicode white space counts as space
      {"CC", 0}, {"", 0}, {"Z", 0}, {"   ", 0},
      {"CANSOLICITADO", 0}, {"CANNAOREALIZADO", 0},  // the ERP's words are not letters
      {"é", 0},                        // one letter, two bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderStatusRank(c.status), c.rank) << "status \"" << c.status << "\"";
  }
}

TEST(StatusReportAdvances, OnlyAStrictlyHigherRankMovesTheOrder) {
  struct Case {
    const char* stored;
    const char* reported;
    bool applies;
  } cases[] = {
      {"P", "C", true},
      {"T", "C", false},   // a late report never walks an order back
      {"C", "C", false},   // nor rewrites the same step
      {"T", "Q", false},   // an unknown letter ranks 0
      {"", "X", true},     // nothing stored yet
      {"F", "R", true},    // cancelled outranks everything
      {"R", "F", false},
      {"CANSOLICITADO", "C", true},
      {" t ", "v", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusReportAdvances(c.stored, c.reported), c.applies) << c.stored << " <- " << c.reported;
  }
}

}  // namespace
}  // namespace quintaro::domain
