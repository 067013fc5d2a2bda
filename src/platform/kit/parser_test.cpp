/*
 * Checks the item walk, the text, phone and time rules, and the strict and tolerant member readers
 * against literal inputs. The item tests parse a document, flatten it with an invented family and
 * compare the lines in order, or look at the error kept in the reader and at the lines made before
 * it. The other tests are mostly tables that put the input in the failure message, so a new rule
 * usually needs only a new row.
 */
#include "platform/kit/parser.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "core/utf8.hpp"

namespace quintaro::kit {
namespace {

// A family with two child lists and assembly codes, the way a second marketplace names them.
const ItemFamily& TestFamily() {
  // The key names differ from the ones flattenItems reads itself, which shows that the family's
  // reader is used. `price` stays unset, so the value here comes from the total or the unit price
  // only.
  static const ItemFamily family{
      .child_keys = {"extras", "parts"},
      .read =
          [](Fields& f, const Json& item) {
            ItemReading r;
            // An absent "qty" reads as 0, which flattenItems turns into a quantity of 1.
            r.quantity = f.Num(&item, "qty");
            r.total_price = f.Num(&item, "total");
            r.unit_price = f.Num(&item, "unit_price");
            r.id = f.Text(&item, "ref");
            r.obs = f.Text(&item, "note");
            return r;
          },
      .montagem_codes = true,
  };
  return family;
}

std::vector<domain::VovAzuvivizOrderLine> Walk(std::string_view doc, Fields& f) {
  // flattenItems works on a reference into this tree, and each call replaces it, so keep no
  // pointer into the tree from one Walk to the next.
  static Json root;
  root = Json::parse(doc);
  std::vector<domain::VovAzuvivizOrderLine> lines;
  flattenItems(f, f.Entries(&root, "items"), TestFamily(), lines);
  return lines;
}

TEST(FlattenItems, FamilyKeysOrderAndTypes) {
  Fields f;
  const auto lines = Walk(R"({"items":[
      {"name":" Pizza ","externalCode":"12-M3","qty":2,"unit_price":10,"ref":" p1 ","note":" sem sal ",
       "extras":[{"name":"Borda","externalCode":"12-M3","total":4,
                  "parts":[{"name":"Catupiry","externalCode":"7"}]}],
       "parts":[{"externalCode":" 99 "}]},
      {"name":"","externalCode":" "},
      {"externalCode":"","extras":[{"name":"Gelo"}]},
      {"name":"Picanha","unit":"kg","qty":0.5,"total":40}]})",
                          f);
  ASSERT_FALSE(f.err) << f.err->message();
  struct Want {
    std::string nome, tipo, id, obs;
    int parent;
    double valor, quant;
    std::optional<std::int64_t> cod, montagem;
  };
  // Pizza has no total, so 10 times 2 gives 20, while Picanha's total of 40 is kept as it is
  // despite the quantity 0.5. The types go P, C, D down the first branch, and the unit "kg" makes
  // Picanha K. The entry without a name takes its trimmed code, "99", as its name.
  const std::vector<Want> want{
      {"Pizza", "P", "p1", "sem sal", -1, 20, 2, 12, 3},
      {"Borda", "C", "", "", 0, 4, 1, std::nullopt, std::nullopt},  // assembly codes only on products
      {"Catupiry", "D", "", "", 1, 0, 1, 7, std::nullopt},
      {"99", "C", "", "", 0, 0, 1, 99, std::nullopt},  // "extras" lines before "parts" lines
      {"Item", "P", "", "", -1, 0, 1, std::nullopt, std::nullopt},  // no name or code, but children
      {"Gelo", "C", "", "", 4, 0, 1, std::nullopt, std::nullopt},
      {"Picanha", "K", "", "", -1, 40, 0.5, std::nullopt, std::nullopt},
  };
  // Must stop the test on a mismatch, since the loop indexes `lines` by the size of `want`.
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& l = lines[i];
    const auto& w = want[i];
    EXPECT_EQ(l.Nome, w.nome) << i;
    EXPECT_EQ(l.Tipo, w.tipo) << i;
    EXPECT_EQ(l.IDItemPlataforma, w.id) << i;
    EXPECT_EQ(l.Obs, w.obs) << i;
    EXPECT_EQ(l.ParentIndex, w.parent) << i;
    EXPECT_DOUBLE_EQ(l.Valor, w.valor) << i;
    EXPECT_DOUBLE_EQ(l.Quant, w.quant) << i;
    EXPECT_EQ(l.CodCardapio, w.cod) << i;
    EXPECT_EQ(l.CodMontagem, w.montagem) << i;
  }
}

TEST(FlattenItems, StopsAtTheFirstWrongType) {
  Fields f;
  // The line of "b" is added before its child is read, so the failure on the text "2" in "c"
  // leaves two lines, "a" and "b". "d" is still waiting on the walker's stack and is never read.
  const auto lines = Walk(R"({"items":[{"name":"a"},{"name":"b","extras":[{"name":"c","qty":"2"}]},{"name":"d"}]})", f);
  ASSERT_TRUE(f.err);
  EXPECT_EQ(f.err->message(), "json: cannot unmarshal string into member \"qty\" of type float64");
  EXPECT_EQ(lines.size(), 2u);
}

TEST(TextRules, DigitsPrepaidAndNotes) {
  EXPECT_EQ(digitsOnly("+55 (11) 9 8765-4321", 20), "5511987654321");
  EXPECT_EQ(digitsOnly("12.345.678/0001-90", 8), "12345678");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 4
  // would become part of the escape. The next check splits its literal for the same reason.
  EXPECT_EQ(digitsOnly("a\xd9\xa3" "4", 20), "\xd9\xa3" "4");  // Arabic-Indic three kept as written
  EXPECT_EQ(digitsOnly("\xff" "7", 20), "7");                  // invalid UTF-8 is no digit
  EXPECT_EQ(sanitizeObs("  nota  "), "nota");
  // Counted in characters, as the cut is, not in bytes.
  EXPECT_EQ(core::RuneCount(sanitizeObs(std::string(5000, 'x'))), 4000u);

  struct Case {
    const char* json;
    bool prepaid;
  };
  // The row with a blank before the 1 pins down that texts are compared untrimmed, and 0.5 that
  // any number above 0 counts, not just 1.
  for (const Case& c : std::vector<Case>{{"true", true},   {"false", false}, {"\"1\"", true},  {"\"TRUE\"", true},
                                         {"\" 1\"", false}, {"0.5", true},    {"0", false},     {"-1", false},
                                         {"null", false},   {"{}", false},    {"\"yes\"", false}}) {
    const Json v = Json::parse(c.json);
    EXPECT_EQ(isPrepaidValue(&v), c.prepaid) << c.json;
  }
  EXPECT_FALSE(isPrepaidValue(nullptr));
}

TEST(TextRules, PhonesByFamilyRule) {
  // Both switches are on here, while the rows with {} use the defaults. "0800 555" and the rows of
  // zeros show the difference.
  const PhoneRule trunk{.drop_leading_zeros = true, .blank_without_digits = true};
  struct Case {
    std::string text;
    PhoneRule rule;
    std::string ddd, fone;
  };
  // "0055 11 98765-4321" has 15 digits; dropping the zeros leaves 13 that begin with 55, so the
  // country code is skipped and 11 is the area code. The 24-digit text is cut to 20, leaving 18
  // after the area code. In the row of two-byte digits the area code is two characters but four
  // bytes, so a split by bytes would fail it.
  for (const Case& c : std::vector<Case>{
           {"+55 (11) 98765-4321", {}, "11", "987654321"},
           {"5511987654321", {}, "11", "987654321"},
           {"(11) 3456-7890", {}, "11", "34567890"},
           {"98765-4321", {}, "00", "987654321"},
           {"55 1234-5678", {}, "55", "12345678"},  // 10 digits: "55" is an area code here
           {"", {}, "00", ""},
           {"123456789012345678901234", {}, "12", "345678901234567890"},  // 20 digits at most
           {"\xd9\xa1\xd9\xa1" "987654321", {}, "\xd9\xa1\xd9\xa1", "987654321"},  // counted by character
           {"0800 555", {}, "00", "0800555"},
           {"0800 555", trunk, "00", "800555"},
           {"0055 11 98765-4321", trunk, "11", "987654321"},
           {"000", trunk, "", ""},
       }) {
    EXPECT_EQ(splitPhone(c.text, c.rule), (std::pair<std::string, std::string>{c.ddd, c.fone})) << c.text;
  }
}

// Builds the expected instant from calendar fields, read in the local zone when `local` is set and
// otherwise at the given offset, which is UTC by default. Milliseconds are scaled to the
// nanoseconds CivilTime holds.
core::SysTime Civil(int y, int mo, int d, int h, int mi, int s, int ms, bool local, int offset_seconds = 0) {
  core::CivilTime c;
  c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s, c.nanosecond = ms * 1'000'000;
  c.offset_seconds = offset_seconds;
  return local ? core::FromLocalCivil(c) : core::FromCivil(c);
}

TEST(TextRules, TimesByLayoutList) {
  using L = TimeLayout;
  const std::vector<L> rfc_first{L::kRFC3339, L::kZonelessT, L::kZonelessBlank};
  // This list has no zone-less form, but it reads offsets without a colon, which `rfc_first`
  // refuses.
  const std::vector<L> od{L::kRFC3339, L::kRFC3339FourDigits};
  struct Case {
    std::string text;
    std::vector<L> layouts;
    ZonelessAs zoneless;
    std::optional<core::SysTime> want;
  };
  const bool local = true, utc = false;
  // An offset is subtracted to reach UTC: 18:42:07 at -03:00 is 21:42:07, and at +0130 it is
  // 17:12:07. The rows wanting nothing cover a form left out of the list, missing seconds, a
  // one-digit month, a day-first date and a blank text.
  for (const Case& c : std::vector<Case>{
           {"2026-03-14T18:42:07-03:00", rfc_first, ZonelessAs::kLocal, Civil(2026, 3, 14, 21, 42, 7, 0, utc)},
           {" 2026-03-14T18:42:07.5Z ", rfc_first, ZonelessAs::kLocal, Civil(2026, 3, 14, 18, 42, 7, 500, utc)},
           {"2026-03-14T18:42:07", rfc_first, ZonelessAs::kLocal, Civil(2026, 3, 14, 18, 42, 7, 0, local)},
           {"2026-03-14 18:42:07.250", rfc_first, ZonelessAs::kLocal, Civil(2026, 3, 14, 18, 42, 7, 250, local)},
           {"2026-03-14 18:42:07", rfc_first, ZonelessAs::kUTC, Civil(2026, 3, 14, 18, 42, 7, 0, utc)},
           {"2026-03-14T18:42:07", {L::kRFC3339, L::kZonelessBlank}, ZonelessAs::kLocal, std::nullopt},
           {"2026-03-14T18:42:07.123+0130", od, ZonelessAs::kLocal, Civil(2026, 3, 14, 17, 12, 7, 123, utc)},
           {"2026-03-14T18:42:07-0300", rfc_first, ZonelessAs::kLocal, std::nullopt},
           {"2026-03-14 18:42", rfc_first, ZonelessAs::kLocal, std::nullopt},
           {"2026-3-14 18:42:07", rfc_first, ZonelessAs::kLocal, std::nullopt},
           {"14/03/2026 18:42:07", rfc_first, ZonelessAs::kLocal, std::nullopt},
           {"   ", rfc_first, ZonelessAs::kLocal, std::nullopt},
       }) {
    EXPECT_EQ(parseTime(c.text, c.layouts, c.zoneless), c.want) << c.text;
  }
}

// Takes the parse result without a check, so pass only text that is valid JSON.
core::RawJSON Raw(std::string_view text) { return *core::RawJSON::Parse(text); }

TEST(TolerantReaders, FlexStringAndFlexFloat) {
  struct TextCase {
    const char* json;
    std::string want;
  };
  // "12.50" keeps its last zero, which a trip through a double would lose. A JSON string keeps its
  // outer blanks and has its escapes decoded, an object comes back without the blank after its
  // colon, and a stray byte becomes the replacement character.
  for (const TextCase& c : std::vector<TextCase>{{"12.50", "12.50"},
                                                 {"12345", "12345"},
                                                 {"\" a\\u00e9 \"", " a\xc3\xa9 "},
                                                 {"true", "true"},
                                                 {"null", ""},
                                                 {"\"\"", ""},
                                                 {"{\"a\": 1}", "{\"a\":1}"},
                                                 {"[\"\xc3\"]", "[\"\xef\xbf\xbd\"]"}}) {
    const core::RawJSON v = Raw(c.json);
    EXPECT_EQ(flexString(&v), c.want) << c.json;
  }
  EXPECT_EQ(flexString(nullptr), "");

  struct NumCase {
    const char* json;
    bool decimal_comma;
    std::optional<double> want;  // nullopt: does not read
  };
  // With the comma read as a point, "1.234,56" becomes "1.234.56", which is no number, so
  // thousands separators are refused rather than misread. 1e999 is too large for a double and
  // fails both as a number and as a text.
  for (const NumCase& c : std::vector<NumCase>{
           {"12.5", true, 12.5},
           {"\"12.5\"", true, 12.5},
           {"\"12,50\"", true, 12.5},
           {"\" 7 \"", true, 7},
           {"\"\"", true, 0},
           {"null", true, 0},
           {"\"-0.5e1\"", true, -5},
           {"\"12,50\"", false, std::nullopt},
           {"\"1.234,56\"", true, std::nullopt},
           {"\"12a\"", true, std::nullopt},
           {"\"NaN\"", true, std::nullopt},
           {"\"Inf\"", true, std::nullopt},
           {"\"0x1p3\"", true, std::nullopt},
           {"\"1e999\"", true, std::nullopt},
           {"1e999", true, std::nullopt},
           {"true", true, std::nullopt},
       }) {
    const core::RawJSON v = Raw(c.json);
    const auto got = flexFloat(&v, c.decimal_comma);
    if (c.want) {
      ASSERT_TRUE(got) << c.json << ": " << got.error().message();
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.json;
    } else {
      EXPECT_FALSE(got) << c.json;
    }
  }
  // The message quotes the text without its outer blanks.
  const core::RawJSON letters = Raw("\" 12a \"");
  EXPECT_EQ(flexFloat(&letters).error().message(), "valor monetário ilegível \"12a\"");
}

TEST(TolerantReaders, RawFieldsKeepTheStrictTypes) {
  const core::RawJSON doc = Raw(R"({"name":"x","qty":2,"price":"3,5","sku":123,"flag":true,"list":[{"a":1},null],
                                   "sub":{"n":1.25},"none":null})");
  RawFields f;
  EXPECT_EQ(f.Text(&doc, "name"), "x");
  EXPECT_EQ(f.Num(&doc, "qty"), 2);
  EXPECT_EQ(f.Int(&doc, "qty"), 2);
  EXPECT_EQ(f.FlexNum(&doc, "price"), 3.5);
  EXPECT_EQ(f.Flex(&doc, "sku"), "123");
  EXPECT_TRUE(f.Bool(&doc, "flag"));
  EXPECT_EQ(f.Num(f.Obj(&doc, "sub"), "n"), 1.25);
  // The null entry counts: Entries returns the list as it stands, and it is Record that reads a
  // null as an empty object.
  EXPECT_EQ(f.Entries(&doc, "list").size(), 2u);
  // A null member and a missing one both read as absent, without an error.
  EXPECT_EQ(f.Obj(&doc, "none"), nullptr);
  EXPECT_EQ(f.Text(&doc, "missing"), "");
  // One check after all the reads is enough, because the first failure would have been kept.
  ASSERT_FALSE(f.err) << f.err->message();

  struct Case {
    // A label for the failure message, not the member that is read.
    std::string key;
    std::function<void(RawFields&)> read;
    std::string err;
  };
  // Text and Int quote the offending number in their errors, as in "number 123", but Record names
  // only its type. The last row digs the plain 1 out of the list's first object to have an entry
  // that is no record.
  for (const Case& c : std::vector<Case>{
           {"quoted number", [&](RawFields& g) { g.Num(&doc, "price"); },
            "json: cannot unmarshal string into member \"price\" of type float64"},
           {"number as text", [&](RawFields& g) { g.Text(&doc, "sku"); },
            "json: cannot unmarshal number 123 into member \"sku\" of type string"},
           {"text as bool", [&](RawFields& g) { g.Bool(&doc, "name"); },
            "json: cannot unmarshal string into member \"name\" of type bool"},
           {"fraction as int", [&](RawFields& g) { g.Int(f.Obj(&doc, "sub"), "n"); },
            "json: cannot unmarshal number 1.25 into member \"n\" of type int64"},
           {"entry not a record", [&](RawFields& g) { g.Record(doc.Find("list")->items()[0].members()[0].value, "list"); },
            "json: cannot unmarshal number into an entry of \"list\" of type object"},
       }) {
    // Each row needs a fresh reader: once a failure is kept, later reads return empty values and
    // the first error stays.
    RawFields g;
    c.read(g);
    ASSERT_TRUE(g.err) << c.key;
    EXPECT_EQ(g.err->message(), c.err) << c.key;
  }
}

}  // namespace
}  // namespace quintaro::kit
