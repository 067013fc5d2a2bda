#include "platform/kit/parser.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace quintaro::kit {
namespace {

// A family with two child lists and assembly codes, the way a second marketplace names them.
const ItemFamily& TestFamily() {
  static const ItemFamily family{
      .child_keys = {"extras", "parts"},
      .read =
          [](Fields& f, const Json& item) {
            ItemReading r;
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
  const std::vector<Want> want{
      {"Pizza", "P", "p1", "sem sal", -1, 20, 2, 12, 3},
      {"Borda", "C", "", "", 0, 4, 1, std::nullopt, std::nullopt},  // assembly codes only on products
      {"Catupiry", "D", "", "", 1, 0, 1, 7, std::nullopt},
      {"99", "C", "", "", 0, 0, 1, 99, std::nullopt},  // "extras" lines before "parts" lines
      {"Item", "P", "", "", -1, 0, 1, std::nullopt, std::nullopt},  // no name or code, but children
      {"Gelo", "C", "", "", 4, 0, 1, std::nullopt, std::nullopt},
      {"Picanha", "K", "", "", -1, 40, 0.5, std::nullopt, std::nullopt},
  };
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
  const auto lines = Walk(R"({"items":[{"name":"a"},{"name":"b","extras":[{"name":"c","qty":"2"}]},{"name":"d"}]})", f);
  ASSERT_TRUE(f.err);
  EXPECT_EQ(f.err->message(), "json: cannot unmarshal string into member \"qty\" of type float64");
  EXPECT_EQ(lines.size(), 2u);
}

TEST(TextRules, DigitsPrepaidAndNotes) {
  EXPECT_EQ(digitsOnly("+55 (11) 9 8765-4321", 20), "5511987654321");
  EXPECT_EQ(digitsOnly("12.345.678/0001-90", 8), "12345678");
  EXPECT_EQ(digitsOnly("a\xd9\xa3" "4", 20), "\xd9\xa3" "4");  // Arabic-Indic three kept as written
  EXPECT_EQ(digitsOnly("\xff" "7", 20), "7");                  // invalid UTF-8 is no digit
  EXPECT_EQ(sanitizeObs("  nota  "), "nota");
  EXPECT_EQ(core::RuneCount(sanitizeObs(std::string(5000, 'x'))), 4000u);

  struct Case {
    const char* json;
    bool prepaid;
  };
  for (const Case& c : std::vector<Case>{{"true", true},   {"false", false}, {"\"1\"", true},  {"\"TRUE\"", true},
                                         {"\" 1\"", false}, {"0.5", true},    {"0", false},     {"-1", false},
                                         {"null", false},   {"{}", false},    {"\"yes\"", false}}) {
    const Json v = Json::parse(c.json);
    EXPECT_EQ(isPrepaidValue(&v), c.prepaid) << c.json;
  }
  EXPECT_FALSE(isPrepaidValue(nullptr));
}

}  // namespace
}  // namespace quintaro::kit
