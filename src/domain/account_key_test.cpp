/*
 * Checks that blank ids share the default account's key, that surrounding white space does not
 * matter and that letter case does.
 */
#include "domain/account_key.hpp"

#include <gtest/gtest.h>

namespace quintaro::domain {
namespace {

TEST(AccountKey, BlankIdsAreTheDefaultAccount) {
  struct Case {
    const char* platform;
    const char* id;
    const char* key;
  } cases[] = {
      {"TD", "", "TD#default"},
      {"TD", " \t", "TD#default"},
      {"TD", "default", "TD#default"},
      {"IF", " loja-2 ", "IF#loja-2"},
      {"AA", "Loja", "AA#Loja"},  // ids keep their case
  };
  for (const auto& c : cases) {
    // The quotes make a blank id visible in a failure message.
    EXPECT_EQ(AccountKey(c.platform, c.id), c.key) << "\"" << c.id << "\"";
  }
}

}  // namespace
}  // namespace quintaro::domain
