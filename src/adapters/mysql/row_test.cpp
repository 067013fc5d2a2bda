/*
 * Checks value conversion, NULL handling and positional reads on rows built in memory, and the
 * recognition of server error numbers. No database is needed.
 */
#include "adapters/mysql/row.hpp"
#include "adapters/mysql/pool.hpp"

#include <gtest/gtest.h>

namespace quintaro::mysql {
namespace {

Row one(Value v) {
  // The label is "Col" while the tests ask for "COL" or "col", so each successful read also proves
  // that case is ignored.
  return Row(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Col"}), {std::move(v)});
}

TEST(Row, ConversionsFromColumnValues) {
  EXPECT_EQ(one(Value("42")).Get<int>("COL").value(), 42);
  EXPECT_EQ(one(Value("12.00")).Get<std::int64_t>("col").value(), 12);  // DECIMAL text
  EXPECT_FALSE(one(Value("12.50")).Get<std::int64_t>("col"));
  EXPECT_FALSE(one(Value(1.5)).Get<int>("col"));
  // 2^40 fits the int64 that ReadInt returns; the range check for the narrower target refuses it.
  EXPECT_FALSE(one(Value(std::int64_t{1} << 40)).Get<int>("col"));  // out of range for int
  EXPECT_DOUBLE_EQ(one(Value("99999999.99")).Get<double>("col").value(), 99999999.99);
  EXPECT_EQ(one(Value(7)).Get<std::string>("col").value(), "7");
  // A lone 0xE9 is not valid UTF-8; it must come through without being re-encoded.
  EXPECT_EQ(one(Value(Blob{"\xE9"})).Get<std::string>("col").value(), "\xE9");
  EXPECT_TRUE(one(Value(1)).Get<bool>("col").value());
  EXPECT_FALSE(one(Value("x")).Get<Time>("col"));

  // NULL: nullopt for an optional target, an error for a plain one.
  EXPECT_EQ(one(Value()).Get<std::optional<std::string>>("col").value(), std::nullopt);
  EXPECT_EQ(one(Value()).Get<std::optional<int>>("col").value(), std::nullopt);
  auto plain = one(Value()).Get<std::string>("col");
  ASSERT_FALSE(plain);
  // The prefix carries the label as the caller wrote it, not as the result declares it.
  EXPECT_EQ(plain.error().message(), "column col: cannot read NULL as text");
  EXPECT_FALSE(one(Value(1)).Get<int>("other"));

  std::optional<std::string> s;
  int i = 0;
  Row two(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"A", "B"}), {Value(), Value("5")});
  ASSERT_TRUE(two.Scan(s, i));
  EXPECT_EQ(s, std::nullopt);
  EXPECT_EQ(i, 5);
  int a = 0;
  // Asking for fewer values than there are columns is allowed; the failure comes from the NULL in
  // column A.
  EXPECT_FALSE(two.Scan(a));  // NULL into a plain int
}

TEST(Row, ServerErrorNumbers) {
  const core::Error dup("Error 1062 (23000): Duplicate entry 'IF-default' for key 'uq_plat_idconta'");
  // The number must still be recognised after the error has been wrapped with context.
  EXPECT_TRUE(IsServerError(core::Wrap("upsert configplataformaloja", dup), 1062));
  EXPECT_FALSE(IsServerError(dup, 1146));
}

}  // namespace
}  // namespace quintaro::mysql
