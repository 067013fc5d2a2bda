/*
 * Checks the encoders and decoders with tables of inputs and exact outputs, mostly in both
 * directions. Failing inputs are compared by message where the position or the quoted text
 * matters, so changing the wording of those errors breaks these tests.
 */
#include "core/encoding.hpp"

#include <gtest/gtest.h>

namespace quintaro::core {
namespace {

TEST(Encoding, Quote) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"não", "\"não\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"x\xffy", R"("x\xffy")"},
      {"\u00a0\u200b", R"("\u00a0\u200b")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0001F600 \uFFFD", "\"\U0001F600 \uFFFD\""},
      {"C:\\pedidos\\(IF)1.txt", R"("C:\\pedidos\\(IF)1.txt")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Encoding, FormAndPathEscaping) {
  struct Case {
    const char* in;
    const char* query;
    const char* path;
  };
  const Case cases[] = {
      {"a b/c?&=é", "a+b%2Fc%3F%26%3D%C3%A9", "a%20b%2Fc%3F&=%C3%A9"},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"$+,:;@", "%24%2B%2C%3A%3B%40", "$+%2C:%3B@"},
      {"100%", "100%25", "100%25"},
  };
  // Each expected text is also decoded again, which shows that '+' means a space in a query but
  // stays '+' in a path.
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryUnescape(c.query).value(), c.in);
    EXPECT_EQ(PathUnescape(c.path).value(), c.in);
  }

  FormValues form{{"scope", "orders"}, {"grant_type", "client_credentials"}, {"client_secret", "a+b c"},
                  {"scope", "merchant"}};
  // Keys come out sorted, yet the two "scope" values keep the order in which they were listed.
  EXPECT_EQ(FormEncode(form), "client_secret=a%2Bb+c&grant_type=client_credentials&scope=orders&scope=merchant");
  EXPECT_EQ(FormEncode({}), "");

  auto parsed = ParseQuery("b=2&a=1+x&&a=%C3%A9&flag");
  ASSERT_TRUE(parsed.has_value());
  // Encoding the parsed values again shows several rules at once: the empty pair is gone, the keys
  // are sorted, and "flag" has gained a '='.
  EXPECT_EQ(FormEncode(*parsed), "a=1+x&a=%C3%A9&b=2&flag=");
  for (const char* bad : {"a=%zz", "a=%4", "a=1;b=2"}) EXPECT_FALSE(ParseQuery(bad).has_value()) << bad;
  EXPECT_EQ(QueryUnescape("%g1").error().message(), R"(invalid URL escape "%g1")");
}

TEST(Encoding, Base64Strict) {
  // The first three bytes split into the 6-bit values 62, 63, 62, 63, the only two places where
  // the alphabets differ. The literal is split so that "ab" is not read as more hex digits of
  // \xbf.
  const std::string bytes = "\xfb\xff\xbf" "ab";
  EXPECT_EQ(Base64Encode(bytes), "+/+/YWI=");
  EXPECT_EQ(Base64Encode(bytes, Base64Kind::kURL), "-_-_YWI=");
  EXPECT_EQ(Base64Encode(bytes, Base64Kind::kRawURL), "-_-_YWI");
  EXPECT_EQ(Base64Encode("a", Base64Kind::kRawStd), "YQ");
  EXPECT_EQ(Base64Encode(""), "");

  struct Case {
    const char* in;
    Base64Kind kind;
    const char* want;  // nullptr: error
    // Position expected in the error message; it is read only when `want` is null.
    int err_at;
  };
  const Case cases[] = {
      {"+/+/YWI=", Base64Kind::kStd, "\xfb\xff\xbf" "ab", 0},
      {"-_-_YWI=", Base64Kind::kURL, "\xfb\xff\xbf" "ab", 0},
      {"-_-_YWI", Base64Kind::kRawURL, "\xfb\xff\xbf" "ab", 0},
      {"YQ==", Base64Kind::kStd, "a", 0},
      {"YW\r\nI=", Base64Kind::kStd, "ab", 0},
      {"", Base64Kind::kStd, "", 0},
      {"-_-_YWI=", Base64Kind::kStd, nullptr, 0},
      {"+/+/YWI=", Base64Kind::kURL, nullptr, 0},
      {"YWI", Base64Kind::kStd, nullptr, 0},
      {"YQ=", Base64Kind::kStd, nullptr, 3},
      {"Y===", Base64Kind::kStd, nullptr, 1},
      {"YQ=x", Base64Kind::kStd, nullptr, 2},
      {"YWI=YWI=", Base64Kind::kStd, nullptr, 4},
      {"YWJjY", Base64Kind::kStd, nullptr, 4},
      {"YW I=", Base64Kind::kStd, nullptr, 2},
      {"YQ==", Base64Kind::kRawStd, nullptr, 2},
      {"Y", Base64Kind::kRawStd, nullptr, 0},
  };
  for (const auto& c : cases) {
    // A failure must match its position exactly: "YQ=x" blames the '=' at 2, while "YWI=YWI="
    // blames the first character after the padding, at 4.
    auto r = Base64Decode(c.in, c.kind);
    if (c.want != nullptr) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), "illegal base64 data at input byte " + std::to_string(c.err_at)) << c.in;
    }
  }
}

TEST(Encoding, Hex) {
  EXPECT_EQ(HexEncode("\x01\xab\xff"), "01abff");
  // Decoding takes mixed case, though encoding writes only lower case.
  EXPECT_EQ(HexDecode("01ABff").value(), "\x01\xab\xff");
  EXPECT_EQ(HexDecode("abc").error().message(), "encoding/hex: odd length hex string");
  EXPECT_EQ(HexDecode("zz").error().message(), R"(encoding/hex: invalid byte: "z")");
}

}  // namespace
}  // namespace quintaro::core
