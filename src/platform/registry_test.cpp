/*
 * Checks how the provider registry resolves a code and an account, and which codes it lists. Each
 * provider carries a tag, so a lookup shows which registration answered it.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include "support/fake_provider.hpp"

namespace quintaro::platform {
namespace {

using testsupport::FakeProvider;

// The cast is valid because these tests register nothing but FakeProvider.
std::string tag(const ports::MarketplaceProviderPtr& p) {
  return p ? static_cast<FakeProvider&>(*p).Tag() : "none";
}

TEST(RegistryTest, LookupsByCodeAndAccount) {
  Registry r;
  auto def = std::make_shared<FakeProvider>("IF", "default");
  auto loja1 = std::make_shared<FakeProvider>("IF", "loja1");
  auto upper = std::make_shared<FakeProvider>("IF", "Loja1");
  auto blank = std::make_shared<FakeProvider>("IF", "blank");
  r.Register(def);
  r.RegisterAccount("IF", " loja1 ", loja1);
  r.RegisterAccount("IF", "Loja1", upper);
  // A blank id shares its key with "default", so this entry answers for "" and "default" alike.
  r.RegisterAccount("IF", "   ", blank);

  struct Case {
    std::string code, account, want;
  };
  // "other" has no entry and gets the code's default provider. "if" finds nothing, since codes are
  // not folded to upper case, and AA has neither an account nor a default.
  for (const auto& c : std::vector<Case>{
           {"IF", "loja1", "loja1"},
           {"IF", "\tloja1", "loja1"},
           {"IF", "Loja1", "Loja1"},
           {"IF", "", "blank"},
           {"IF", "default", "blank"},
           {"IF", "other", "default"},
           {"if", "loja1", "none"},
           {"AA", "loja1", "none"},
       }) {
    EXPECT_EQ(tag(r.GetByAccount(c.code, c.account)), c.want) << c.code << "#" << c.account;
  }
  EXPECT_EQ(tag(r.Get("IF")), "default");
  EXPECT_EQ(tag(r.Get("if")), "none");

  // Without a default provider only the accounts' own entries are found.
  r.Unregister("IF");
  EXPECT_EQ(tag(r.GetByAccount("IF", "loja1")), "loja1");
  EXPECT_EQ(tag(r.GetByAccount("IF", "other")), "none");
  // The trailing blank is trimmed, so this removes the entry registered as " loja1 ". With the
  // default already gone there is nothing to fall back to.
  r.UnregisterAccount("IF", "loja1 ");
  EXPECT_EQ(tag(r.GetByAccount("IF", "loja1")), "none");
  // Removing what is not there changes nothing.
  r.UnregisterAccount("IF", "nobody");
  r.Unregister("ZZ");
  // "Loja1" has its own key and survived the removal of "loja1".
  EXPECT_EQ(tag(r.GetByAccount("IF", "Loja1")), "Loja1");
}

TEST(RegistryTest, RegisteredCodesSortedAndUnique) {
  Registry r;
  EXPECT_TRUE(r.RegisteredCodes().empty());
  // IF appears twice but is listed once; digits sort before letters, so "99" comes first.
  for (const char* code : {"IF", "99", "MCAI", "AA", "IF"}) r.Register(std::make_shared<FakeProvider>(code, code));
  r.RegisterAccount("DD", "x", std::make_shared<FakeProvider>("DD"));  // no default: not listed
  EXPECT_EQ(r.RegisteredCodes(), (std::vector<std::string>{"99", "AA", "IF", "MCAI"}));
  auto second = std::make_shared<FakeProvider>("IF", "second");
  r.Register(second);
  // The later registration replaced the earlier default.
  EXPECT_EQ(tag(r.Get("IF")), "second");
  // A null provider is ignored, so the count stays at 4.
  r.Register(nullptr);
  EXPECT_EQ(r.RegisteredCodes().size(), 4u);
}

}  // namespace
}  // namespace quintaro::platform
