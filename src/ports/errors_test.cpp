/*
 * Checks that the shared errors are recognised by identity through core::Is, even after wrapping
 * or joining, and that their message texts come out exactly as expected.
 */
#include "ports/errors.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace quintaro::ports {
namespace {

TEST(ErrOrderAlreadyAdvanced, FoundByIdentityThroughWrapsAndJoins) {
  EXPECT_EQ(ErrOrderAlreadyAdvanced.message(), "pedido já avançado na plataforma");

  core::Error refusal("confirm: status 409 not in a valid state");
  // Two layers are built: AlreadyAdvanced joins the refusal behind ": ", then Wrap puts "confirm
  // order: " in front, and both causes must survive.
  core::Error wrapped = core::Wrap("confirm order", AlreadyAdvanced(refusal));
  EXPECT_TRUE(core::Is(wrapped, ErrOrderAlreadyAdvanced));
  EXPECT_TRUE(core::Is(wrapped, refusal));
  EXPECT_EQ(wrapped.message(), "confirm order: pedido já avançado na plataforma: confirm: status 409 not in a valid state");

  // Same text, other identity: callers must never match by text.
  core::Error lookalike("pedido já avançado na plataforma");
  EXPECT_FALSE(core::Is(lookalike, ErrOrderAlreadyAdvanced));
}

TEST(ErrSettingRefused, CarriesTheOperatorsTextAlone) {
  core::Error e = SettingRefused("o campo \"login\" passa do limite de 150 caracteres");
  EXPECT_EQ(e.message(), "o campo \"login\" passa do limite de 150 caracteres");
  EXPECT_TRUE(core::Is(e, ErrSettingRefused));
  // A new error made from the same text loses the identity, because the joined ErrSettingRefused
  // leaves no trace in the message.
  EXPECT_FALSE(core::Is(core::Error(e.message()), ErrSettingRefused));
}

}  // namespace
}  // namespace quintaro::ports
