// The claims reader on well-formed and broken tokens.
#include "platform/kit/jwt_claims.hpp"

#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace quintaro::kit {
namespace {

std::string Part(std::string_view json) { return core::Base64Encode(json, core::Base64Kind::kRawURL); }

TEST(JWTClaims, ReadsTheMiddlePartWithOrWithoutPadding) {
  // "?>?" encodes to "Pz4_" in the URL alphabet: the standard alphabet's "/" would not read.
  const std::string claims = R"({"idpage":" p1 ","n":"?>?"})";
  for (const std::string& middle : {Part(claims), Part(claims) + "==", core::Base64Encode(claims, core::Base64Kind::kURL)}) {
    auto got = JWTClaims("h." + middle + ".sig");
    ASSERT_TRUE(got) << middle << ": " << got.error().message();
    EXPECT_EQ(got->value("idpage", ""), " p1 ");
  }
  // The signature is not looked at, nor is the header.
  EXPECT_TRUE(JWTClaims("not base64." + Part("{}") + ".").has_value());
}

TEST(JWTClaims, BrokenTokensFailWithoutQuotingThem) {
  struct Case {
    std::string token;
    std::string want;  // the error's beginning
  };
  const Case cases[] = {
      {"", "jwt: formato inesperado"},
      {"a." + Part("{}"), "jwt: formato inesperado"},
      {"a." + Part("{}") + ".b.c", "jwt: formato inesperado"},
      {"a.secret*value.b", "jwt payload: "},
      {"a." + core::Base64Encode("{\"a\":1}") + "+/.b", "jwt payload: "},
      {"a." + Part("not json secret") + ".b", "jwt claims: "},
      {"a." + Part("[1,2]") + ".b", "jwt claims: "},
      {"a." + Part("\"text\"") + ".b", "jwt claims: "},
      {"a.." + std::string("b"), "jwt claims: "},
  };
  for (const auto& c : cases) {
    auto got = JWTClaims(c.token);
    ASSERT_FALSE(got) << c.token;
    const std::string msg = got.error().message();
    EXPECT_TRUE(msg.starts_with(c.want)) << c.token << " -> " << msg;
    EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
  }
}

}  // namespace
}  // namespace quintaro::kit
