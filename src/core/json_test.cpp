/*
 * Checks the JSON writers, the strict parser, the typed member readers and RawJSON, largely by
 * comparing exact output and error text. Table cases carry a name that is streamed into the
 * failure message, so a broken row can be found. Two representations are contrasted: parsed trees,
 * which hold number values, and RawJSON, which holds the number text and member order of its
 * source. Several tests feed the result of one call into the next, so a parse is asserted before
 * its value is read.
 */
#include "core/json.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace quintaro::core {
namespace {

TEST(JsonWrite, EscapesKeyOrderAndNumbers) {
  // The keys are given out of order on purpose, since Json writes them sorted. 12.0 comes out as
  // 12, without a fraction, and the default options escape <, > and &.
  Json sorted = {{"zeta", 1}, {"alpha", "<b>&</b>"}, {"mid", 12.0}, {"half", 12.5}};
  EXPECT_EQ(WriteJSON(sorted), R"({"alpha":"\u003cb\u003e\u0026\u003c/b\u003e","half":12.5,"mid":12,"zeta":1})");

  OrderedJson record;
  record["type"] = "heartbeat";
  record["ts"] = "2025";
  record["a"] = nullptr;
  EXPECT_EQ(WriteJSON(record), R"({"type":"heartbeat","ts":"2025","a":null})") << "records keep field order";

  struct Case {
    const char* name;
    std::string in;
    bool escape_html;
    std::string want;
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", true, R"("a\"b\\c")"},
      {"control characters", "\n\r\t\b\f\x01\x1f", true, R"("\n\r\t\b\f\u0001\u001f")"},
      {"line separators always escaped", "a\u2028b\u2029c", false, R"("a\u2028b\u2029c")"},
      {"html kept when asked", "<&>", false, R"("<&>")"},
      {"accents as they are", "não ção €", true, "\"não ção €\""},
      {"invalid bytes", std::string("a\xff") + "b\xc3", true, R"("a\ufffdb\ufffd")"},
      {"slash and DEL untouched", "a/b\x7f", true, "\"a/b\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteJSON(c.in, c.escape_html), c.want) << c.name;
}

TEST(JsonWrite, NumberForms) {
  struct Case {
    double v;
    const char* want;
  };
  // The rows sit on both sides of the switches in notation: 1e20 is written in full but 1e21 with
  // an exponent, and 0.000001 stays decimal while 1e-7 does not. Negative exponents carry no zero
  // padding.
  const Case cases[] = {{12.0, "12"},     {12.5, "12.5"},    {-0.25, "-0.25"},       {0, "0"},
                        {0.1, "0.1"},     {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1e-7, "1e-7"},
                        {0.000001, "0.000001"}, {123456789.125, "123456789.125"}, {1.5e-10, "1.5e-10"}};
  for (const auto& c : cases) EXPECT_EQ(FormatJSONNumber(c.v), c.want) << c.v;
}

TEST(JsonWrite, IndentAndTrailingNewline) {
  OrderedJson v;
  v["a"] = 1;
  v["b"] = Json::array();
  v["c"] = {{"d", true}};
  JsonWriteOptions o;
  o.indent = "  ";
  o.trailing_newline = true;
  // The empty array stays on one line even when indenting, and the newline follows the outermost
  // closing brace only.
  EXPECT_EQ(WriteJSON(v, o), "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {\n    \"d\": true\n  }\n}\n");
}

TEST(JsonParse, ErrorsAndRepairs) {
  struct Case {
    const char* name;
    std::string in;
    std::string err;  // empty: parses
  };
  // The messages depend on where reading stops. "tru" runs out of input, whereas "trve" has a
  // wrong character to name. In "01" the zero is already a complete number, so the 1 is reported
  // as following the top-level value. The last row shows that a closing bracket must match the
  // innermost open container.
  const Case cases[] = {
      {"empty", "", "unexpected end of JSON input"},
      {"truncated", R"({"a":)", "unexpected end of JSON input"},
      {"garbage", "x", "invalid character 'x' looking for beginning of value"},
      {"html page", "<html>", "invalid character '<' looking for beginning of value"},
      {"missing colon", R"({"a" 1})", "invalid character '1' after object key"},
      {"missing comma", R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"array", "[1 2]", "invalid character '2' after array element"},
      {"trailing", "{} x", "invalid character 'x' after top-level value"},
      {"bare key", "{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {"leading zero", "01", "invalid character '1' after top-level value"},
      {"bad literal", "tru", "unexpected end of JSON input"},
      {"bad literal char", "trve", "invalid character 'v' in literal true (expecting 'u')"},
      {"control in string", "\"a\nb\"", "invalid character '\\n' in string literal"},
      {"bad escape", R"("\x")", "invalid character 'x' in string escape code"},
      {"fraction", "1.", "unexpected end of JSON input"},
      {"fraction char", "1.e3", "invalid character 'e' after decimal point in numeric literal"},
      {"ok nested", R"( {"a":[1,{"b":null}],"c":"\u00e9"} )", ""},
      {"empty containers", R"([ {} , [ ] ,{"a":[]}])", ""},
      {"trailing comma in array", "[1,]", "invalid character ']' looking for beginning of value"},
      {"trailing comma in object", R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"unclosed inner", "[[1]", "unexpected end of JSON input"},
      {"closed by the other bracket", R"({"a":[1}})", "invalid character '}' after array element"},
  };
  for (const auto& c : cases) {
    auto r = ParseJSON(c.in);
    if (c.err.empty()) {
      // Streamed text is evaluated only when the check fails, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    } else {
      // This has to be an ASSERT, because the next line calls error(), which needs a failed
      // result. A failure here ends the test and skips the later rows.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.err) << c.name;
    }
  }

  auto r = ParseJSON(std::string("{\"a\":\"x\xffy\",\"s\":\"\\ud83d\\ude00 \\ud800!\",\"a\":\"last\"}"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)["s"], "\U0001F600 \uFFFD!");
  EXPECT_EQ((*r)["a"], "last") << "duplicate key: the last wins";
  // The duplicate key above hides the repaired string, so the replacement of byte 0xff is checked
  // here on its own.
  auto bad = ParseJSON(std::string("[\"x\xffy\"]"));
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ((*bad)[0], "x\uFFFDy");
}

// The reader's depth limit is reached without recursion, so it holds on a worker thread's stack
// (sanitizer frames included); one level more is a clean error.
TEST(JsonParse, NestingLimitOnAWorkerThread) {
  // The innermost object counts as a level too: nested(9999) has 9999 arrays plus one object,
  // 10000 levels, and parses. nested(10000) has 10001 and is refused.
  auto nested = [](int depth) { return std::string(depth, '[') + "{\"k\":1}" + std::string(depth, ']'); };
  std::string ok, ordered_ok, raw_ok, beyond;
  // The worker only records messages, and the checks run after join(), which makes its writes
  // visible here. An empty string stands for success, so an accepted over-deep document would also
  // fail the last check.
  std::thread worker([&] {
    auto a = ParseJSON(nested(9999));
    ok = a ? "" : a.error().message();
    auto b = ParseOrderedJSON(nested(9999));
    ordered_ok = b ? "" : b.error().message();
    auto c = RawJSON::Parse(nested(9999));
    raw_ok = c ? "" : c.error().message();
    auto d = ParseJSON(nested(10000));
    beyond = d ? "" : d.error().message();
  });
  worker.join();
  EXPECT_EQ(ok, "");
  EXPECT_EQ(ordered_ok, "");
  EXPECT_EQ(raw_ok, "");
  EXPECT_EQ(beyond, "exceeded max depth");
}

TEST(JsonRead, StrictTypes) {
  // "big" is 2^64-1, above the int64 maximum of 9223372036854775807, and "e" is a whole number
  // written with an exponent. Both are valid JSON, so the parse succeeds and only the integer
  // reader refuses them.
  auto doc = ParseJSON(R"({"s":"txt","i":3600,"f":3600.5,"big":18446744073709551615,"b":true,"n":null,
                          "o":{"x":1},"a":[1,2],"is":"12","e":1e3})");
  ASSERT_TRUE(doc.has_value());
  const Json& j = *doc;

  EXPECT_EQ(GetString(j, "s").value(), "txt");
  EXPECT_EQ(GetInt(j, "i").value(), 3600);
  EXPECT_EQ(GetDouble(j, "f").value(), 3600.5);
  EXPECT_EQ(GetDouble(j, "i").value(), 3600.0);
  EXPECT_EQ(GetBool(j, "b").value(), true);
  EXPECT_EQ(GetObject(j, "o").value()->at("x"), 1);
  EXPECT_EQ(GetArray(j, "a").value()->size(), 2u);

  // null and missing are both "absent"
  for (const char* key : {"n", "missing"}) {
    // Absence is a successful result holding nullopt or a null pointer, so calling value() is fine
    // here. A wrong type is an error instead, as the table below checks.
    EXPECT_EQ(GetString(j, key).value(), std::nullopt) << key;
    EXPECT_EQ(GetInt(j, key).value(), std::nullopt) << key;
    EXPECT_EQ(GetObject(j, key).value(), nullptr) << key;
  }

  struct Case {
    const char* name;
    Result<void> r;
    std::string err;
  };
  // The getters return different result types. Dropping the value and keeping the error lets one
  // table hold them all.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The exponent row reports 1000, not 1e3, because the message is made from the parsed value and
  // not from the source text.
  const Case cases[] = {
      {"float into int", drop(GetInt(j, "f")), "json: cannot unmarshal number 3600.5 into member \"f\" of type int64"},
      {"exponent into int", drop(GetInt(j, "e")), "json: cannot unmarshal number 1000 into member \"e\" of type int64"},
      {"too big", drop(GetInt(j, "big")), "json: cannot unmarshal number 18446744073709551615 into member \"big\" of type int64"},
      {"string into int", drop(GetInt(j, "is")), "json: cannot unmarshal string into member \"is\" of type int64"},
      {"number into string", drop(GetString(j, "i")), "json: cannot unmarshal number into member \"i\" of type string"},
      {"string into bool", drop(GetBool(j, "s")), "json: cannot unmarshal string into member \"s\" of type bool"},
      {"array into object", drop(GetObject(j, "a")), "json: cannot unmarshal array into member \"a\" of type object"},
      {"not an object", drop(GetString(j["a"], "x")), "json: cannot read member \"x\" of array"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r.has_value()) << c.name;
    EXPECT_EQ(c.r.error().message(), c.err) << c.name;
  }
}

TEST(RawJSON, KeepsNumberTextAndOrder) {
  const std::string doc = R"( { "z" : 12.50, "a":[ 1.0e2 , -0, "x<y" ], "m":{}, "u":"\u00e9\/", "e":[] } )";
  auto raw = RawJSON::Parse(doc);
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  const std::string compact = raw->Compact();
  EXPECT_EQ(compact, R"({"z":12.50,"a":[1.0e2,-0,"x<y"],"m":{},"u":"\u00e9\/","e":[]})");

  // Indenting a reparsed copy of the compact text shows that the output is valid input and that a
  // second pass changes no spelling.
  auto again = RawJSON::Parse(compact);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Indent(),
            "{\n"
            "    \"z\": 12.50,\n"
            "    \"a\": [\n"
            "        1.0e2,\n"
            "        -0,\n"
            "        \"x<y\"\n"
            "    ],\n"
            "    \"m\": {},\n"
            "    \"u\": \"\\u00e9\\/\",\n"
            "    \"e\": []\n"
            "}");
  EXPECT_EQ(raw->Find("u")->StringValue(), "é/");
  EXPECT_EQ(raw->Find("z")->text(), "12.50");
  EXPECT_EQ(raw->Find("nope"), nullptr);
  // HTML escaping rewrites the < inside the string but leaves the existing escapes and number text
  // alone.
  EXPECT_EQ(raw->Compact(true), R"({"z":12.50,"a":[1.0e2,-0,"x\u003cy"],"m":{},"u":"\u00e9\/","e":[]})");
}

TEST(RawJSON, PutFirstAndWrap) {
  auto obj = RawJSON::Parse(R"({"id":"1","total":10.00,"delivery-platform":"old"})");
  ASSERT_TRUE(obj.has_value());
  // The key already exists in last place, so this must replace "old" and move the member to the
  // front without leaving a duplicate.
  obj->PutFirst("delivery-platform", RawJSON::String("IF"));
  EXPECT_EQ(obj->Compact(), R"({"delivery-platform":"IF","id":"1","total":10.00})");

  RawJSON empty = RawJSON::Object();
  empty.PutFirst("delivery-platform", RawJSON::String("AF"));
  EXPECT_EQ(empty.Indent(), "{\n    \"delivery-platform\": \"AF\"\n}");

  auto arr = RawJSON::Parse(R"([{"n":"A&B <x>"},2.50])");
  ASSERT_TRUE(arr.has_value());
  RawJSON wrap = RawJSON::Object();
  wrap.Put("delivery-platform", RawJSON::String("DD"));
  wrap.Put("data", *arr);
  // The wrapped array is indented from its new depth, and 2.50 keeps its zero inside the wrapper.
  EXPECT_EQ(wrap.Indent("    ", true),
            "{\n    \"delivery-platform\": \"DD\",\n    \"data\": [\n        {\n            \"n\": \"A\\u0026B "
            "\\u003cx\\u003e\"\n        },\n        2.50\n    ]\n}");

  auto tree = ParseOrderedJSON(R"({"b":1,"a":2.5})");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(WriteJSON(*tree), R"({"b":1,"a":2.5})");
}

TEST(RawJSON, CanonicalCompactAsADecodedMap) {
  const std::string doc = "{\"b\":[1.50,{\"y\":\"\\u00e9<\u2028>\",\"x\":1e2}],\"a\":\"first\",\"a\":\"last\"} trailing";
  // Parse refuses the text after the object, while ParseFirst stops at the end of the first value
  // and accepts the same input.
  EXPECT_FALSE(RawJSON::Parse(doc).has_value());
  auto raw = RawJSON::ParseFirst(doc);
  ASSERT_TRUE(raw.has_value()) << raw.error().message();
  EXPECT_EQ(raw->CanonicalCompact(), R"({"a":"last","b":[1.50,{"x":1e2,"y":"é\u003c\u2028\u003e"}]})");

  // Values replaced in place keep the rest of the document as it was.
  auto& members = raw->members();
  // Indexes follow source order, not canonical order: member 0 is "b", its item 1 is the inner
  // object, and that object's member 0 is "y", although "x" is printed first.
  members[0].value.items()[1].members()[0].value = RawJSON::String("plain & simple");
  EXPECT_EQ(raw->CanonicalCompact(), R"({"a":"last","b":[1.50,{"x":1e2,"y":"plain \u0026 simple"}]})");
}

}  // namespace
}  // namespace quintaro::core
