/*
 * Table-driven checks of the line normalisation and of the notes built after it. Cases are built
 * as flat lists whose children point at their parent by index, normalised in place against one
 * small menu, and then compared line by line with the values, types, parents, marks and notes they
 * should end with. The pricing table covers the normal, average and highest modes and combos; the
 * later tests each take one structural rule, such as dissolved combos, broken parent links or
 * moved notes.
 */
#include "adapters/mysql/normalize_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quintaro::mysql {
namespace {

using Line = domain::VovAzuvivizOrderLine;
using Lines = std::vector<Line>;

// The menu the cases price against.
//   1  product, normal          2  product, average (M)      3  product, highest (S)
//   7  product of normal mode whose type is "P" again (a combo head)
//   50 flavour charged on top (NaoMediaSuperior)   60 complement the menu types "C"
//   61 (no facts) an option: keeps the parser's type
const CardapioInfos kMenu = {
    {1, {"P", "N", false}}, {2, {"P", "M", false}}, {3, {"P", "S", false}}, {7, {"P", "", false}},
    {50, {"C", "N", true}}, {60, {"C", "N", false}},
};

// Builds one line from the fields the cases vary; the rest keep their defaults, and a test sets
// marks or the assembly code afterwards. `parent` is an index into the same list, with -1 for a
// top-level line. An absent code and a code of 0 are different inputs, and both occur below.
Line L(std::string tipo, int parent, double quant, double valor, std::optional<std::int64_t> code,
       std::string nome = "item", std::string obs = "") {
  Line l;
  l.Tipo = std::move(tipo);
  l.ParentIndex = parent;
  l.Quant = quant;
  l.Valor = valor;
  l.CodCardapio = code;
  l.Nome = std::move(nome);
  l.Obs = std::move(obs);
  return l;
}

// Meant for exact comparison with EXPECT_EQ, so it suits cases with whole-number results;
// fractional ones go through expect_values and its tolerance.
std::vector<double> valores(const Lines& lines) {
  std::vector<double> out;
  for (const auto& l : lines) out.push_back(l.Valor);
  return out;
}

// Returns void because a fatal gtest assertion needs that. The size check leaves this helper
// before the loop could index past the shorter list, but the calling test goes on.
void expect_values(const char* name, const Lines& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i].Valor, want[i], 1e-9) << name << " line " << i;
}

TEST(NormalizeLines, PricingCases) {
  constexpr NormalizeFlags adjust{.adjust = true, .synthesize = false};
  constexpr NormalizeFlags aiqfome{.adjust = true, .synthesize = true};
  constexpr NormalizeFlags anota{.adjust = false, .synthesize = false};
  // Values are line totals. In the first case 50 at quantity 2 gives up 2 × (5 + 3) and leaves 34,
  // while the complements become 10 and 6, so the sum is still 50. A quantity of 0.5 does not
  // scale the complements: 50 − 8 = 42.
  struct Case {
    const char* name;
    Lines in;
    NormalizeFlags flags;
    // In the average case 40 and 50 average 45, plus 5 on top agrees with the charged 50, so the
    // product gets 45 and the flavours their halves, 20 and 25. Highest takes 50 + 5 = 55; when 60
    // is charged instead, 60 − 5 = 55 stays on the product and the flavours go to 0.
    std::vector<double> want;
  } cases[] = {
      {"normal, quantity 2", {L("P", -1, 2, 50, 1), L("C", 0, 1, 5, 60), L("C", 0, 1, 3, 60)}, adjust, {34, 10, 6}},
      {"normal, quantity 0.5", {L("P", -1, 0.5, 50, 1), L("C", 0, 1, 5, 60), L("C", 0, 1, 3, 60)}, adjust, {42, 5, 3}},
      {"normal, option folded into its complement",
       {L("P", -1, 1, 20, 1), L("D", 0, 1, 1, 61), L("C", 0, 1, 4, 60), L("D", 0, 1, 2, 61)},
       adjust,
       {20 - 7 + 1, 1, 4 + 2, 2}},
      {"average", {L("P", -1, 1, 50, 2), L("C", 0, 1, 40, 60), L("C", 0, 1, 50, 60), L("C", 0, 1, 5, 50)}, adjust,
       {45, 20, 25, 5}},
      {"average, flavours sent as shares falls back to normal",
       {L("P", -1, 1, 45, 2), L("C", 0, 1, 20, 60), L("C", 0, 1, 25, 60)}, adjust, {0, 20, 25}},
      {"highest", {L("P", -1, 1, 55, 3), L("C", 0, 1, 40, 60), L("C", 0, 1, 50, 60), L("C", 0, 1, 5, 50)}, adjust,
       {50, 40, 50, 5}},
      {"highest, disagreeing value writes flavours at 0",
       {L("P", -1, 1, 60, 3), L("C", 0, 1, 40, 60), L("C", 0, 1, 50, 60), L("C", 0, 1, 5, 50)}, adjust,
       {55, 0, 0, 5}},
      {"synthesised flavours, average", {L("P", -1, 1, 48, 2), L("C", 0, 1, 0, 60), L("C", 0, 1, 0, 60)}, aiqfome,
       {48, 24, 24}},
      {"adjust off, average", {L("P", -1, 2, 0, 2), L("C", 0, 1, 20, 60), L("C", 0, 1, 25, 60)}, anota, {90, 20, 25}},
      {"combo of 100 over two highest heads at 0",
       {L("P", -1, 1, 100, 999), L("C", 0, 1, 0, 3), L("D", 1, 1, 0, 61), L("C", 0, 1, 0, 3), L("D", 3, 1, 0, 61)},
       adjust,
       {0, 50, 0, 50, 0}},
      {"combo of 100.01 over three highest heads at 0",
       {L("P", -1, 1, 100.01, std::nullopt), L("C", 0, 1, 0, 3), L("C", 0, 1, 0, 3), L("C", 0, 1, 0, 3)},
       adjust,
       {0, 33.33, 33.33, 33.35}},
      {"combo without flavour heads is never compared with its total",
       {L("P", -1, 1, 100, 999), L("C", 0, 1, 10, 1), L("C", 0, 1, 20, 1)}, adjust, {0, 10, 20}},
  };
  // Taken by reference because normalising rewrites the case's own input. In the three-head combo
  // the last head absorbs the rounding: 33.33 + 33.33 + 33.35 = 100.01.
  for (auto& c : cases) {
    normalizeTaveloLinesWith(c.in, kMenu, c.flags);
    expect_values(c.name, c.in, c.want);
  }
}

TEST(NormalizeLines, IfoodMarksFollowNormalPricing) {
  Lines normal = {L("P", -1, 2, 50, 1), L("C", 0, 1, 5, 60), L("C", 0, 1, 3, 60)};
  normalizeTaveloLinesWith(normal, kMenu, {});
  for (const auto& l : normal) EXPECT_EQ(l.Ifood, "N");

  Lines average = {L("P", -1, 1, 50, 2), L("C", 0, 1, 40, 60), L("C", 0, 1, 50, 60), L("C", 0, 1, 5, 50)};
  // The mark is set beforehand so that an untouched "S" can be told from an "N" written by normal
  // pricing. The flavours agree with the charge, (40 + 50) / 2 + 5 = 50, so there is no fallback
  // to normal.
  for (auto& l : average) l.Ifood = "S";
  normalizeTaveloLinesWith(average, kMenu, {});
  for (const auto& l : average) EXPECT_EQ(l.Ifood, "S");
}

TEST(NormalizeLines, ComboWithoutMenuProductTopIsDissolved) {
  // The top line has no facts: it becomes "X" at 0. Its product children become top-level lines,
  // multiplied by the combo's quantity; a complement before the first product stays under the top.
  Lines lines = {L("P", -1, 2, 30, 999), L("C", 0, 1, 1, 60), L("C", 0, 1, 10, 7), L("C", 0, 1, 2, 60),
                 L("C", 0, 1, 5, 1)};
  normalizeTaveloLinesWith(lines, kMenu, {});
  EXPECT_EQ(lines[0].Tipo, "X");
  EXPECT_EQ(lines[0].Valor, 0);
  // This complement precedes both products, so it has no head to move to.
  EXPECT_EQ(lines[1].ParentIndex, 0);
  EXPECT_EQ(lines[2].Tipo, "P");
  EXPECT_EQ(lines[2].ParentIndex, -1);
  EXPECT_DOUBLE_EQ(lines[2].Valor, 20);
  EXPECT_DOUBLE_EQ(lines[2].Quant, 2);
  // Menu code 7 has an empty mode, which is priced as normal.
  EXPECT_EQ(lines[2].Ifood, "N");
  // It was sent under the top line and now hangs on the product just before it; its value doubles
  // with the combo's quantity, 2 × 2 = 4.
  EXPECT_EQ(lines[3].ParentIndex, 2);
  EXPECT_DOUBLE_EQ(lines[3].Valor, 4);
  EXPECT_EQ(lines[4].ParentIndex, -1);
  EXPECT_DOUBLE_EQ(lines[4].Valor, 10);
}

TEST(NormalizeLines, AssembliesAndLinesWithoutCode) {
  Lines lines = {L("P", -1, 1, 30, 2), L("C", 0, 1, 10, 1), L("C", 0, 1, 5, std::nullopt), L("C", 0, 1, 3, 0)};
  // The assembly code overrides the menu's average mode for code 2. Only the coded child is taken
  // off, 30 − 10 = 20; the 5 and 3 of the lines without a code are dropped to 0 and not
  // subtracted.
  lines[0].CodMontagem = 4;
  normalizeTaveloLinesWith(lines, kMenu, {});
  EXPECT_EQ(lines[0].Tipo, "P");
  EXPECT_EQ(lines[1].Tipo, "C");  // an assembly's lines are not typed from the menu
  EXPECT_EQ(lines[2].Tipo, "X");
  EXPECT_EQ(lines[3].Tipo, "X");
  EXPECT_EQ(valores(lines), (std::vector<double>{20, 10, 0, 0}));  // priced as normal, not average
  EXPECT_EQ(lines[0].Ifood, "N");
}

TEST(NormalizeLines, BrokenParentLinksAreNoParent) {
  // 42 lies past the end and -7 is negative, so both lines keep their value and only the last
  // child is taken off: 10 − 1 = 9.
  Lines lines = {L("P", -1, 1, 10, 1), L("C", 42, 1, 3, std::nullopt), L("C", -7, 1, 2, 60), L("C", 0, 1, 1, 60)};
  normalizeTaveloLinesWith(lines, kMenu, {});
  EXPECT_EQ(lines[1].Tipo, "C");  // no parent, so not an "X" child
  EXPECT_EQ(valores(lines), (std::vector<double>{9, 3, 2, 1}));
}

TEST(NormalizeLines, NotesMoveToTheirProduct) {
  // The option hangs on the complement, not on the product, so its note has to climb two levels.
  // Notes join in line order.
  Lines lines = {L("P", -1, 1, 10, 1, "Pizza", "bem assada"), L("C", 0, 1, 0, 60, "Borda", "sem borda"),
                 L("D", 1, 1, 0, 60, "Opção", "pouco")};
  normalizeTaveloLinesWith(lines, kMenu, {});
  EXPECT_EQ(lines[0].Obs, "bem assada | sem borda | pouco");
  EXPECT_EQ(lines[1].Obs, "");
  EXPECT_EQ(lines[2].Obs, "");

  // A dissolved combo's top note goes to the first top-level product after it.
  Lines combo = {L("P", -1, 1, 10, 999, "Combo", "capricha"), L("C", 0, 1, 10, 1, "Lanche", "sem sal")};
  normalizeTaveloLinesWith(combo, kMenu, {});
  EXPECT_EQ(combo[1].Obs, "capricha | sem sal");
  EXPECT_EQ(combo[0].Obs, "");
}

TEST(NormalizeLines, JoinObsBoundsTheNote) {
  EXPECT_EQ(joinObs("", "b"), "b");
  EXPECT_EQ(joinObs("a", ""), "a");
  EXPECT_EQ(joinObs("a", "b"), "a | b");
  EXPECT_EQ(joinObs(std::string(64998, 'a'), "é").size(), 64998u + 2);  // "é" would straddle the cut
}

TEST(NoteUnimportable, ListsItemsWithoutCodeAndDroppedOptions) {
  Lines lines = {L("P", -1, 1, 20, 1, "Lanche"),         L("C", 0, 1, 0, std::nullopt, " Molho "),
                 L("C", 0, 1, 0, std::nullopt, "Molho"), L("C", 0, 1, 0, std::nullopt, "Sal"),
                 L("C", 0, 1, 0, 0, "zero"),             L("P", -1, 1, 10, 1, "Suco"),
                 L("D", 5, 1.5, 2, 61, "Gelo")};
  // Has to run first: the notes are built from normalised lines.
  normalizeTaveloLinesWith(lines, kMenu, {});
  noteUnimportableInObs(lines);
  // " Molho " and "Molho" are counted together once trimmed, a single "Sal" carries no count, and
  // the line with code 0 is not listed.
  EXPECT_EQ(lines[0].Obs, "Sem código na plataforma: Molho (2x), Sal");
  EXPECT_EQ(lines[5].Obs, "Complemento: Gelo (1.5x)");
  // An option directly under a product has no complement to belong to, so it is dropped at 0 even
  // though it has a code.
  EXPECT_EQ(lines[6].Tipo, "X");
  EXPECT_EQ(lines[6].Valor, 0);
}

TEST(NormalizeLines, EmptyListAndNoFacts) {
  Lines none;
  normalizeTaveloLinesWith(none, kMenu, {});
  EXPECT_TRUE(none.empty());
  Lines lines = {L("P", -1, 1, 10, 2), L("C", 0, 1, 4, 60)};
  // Code 2 would be averaged with the menu at hand; without it the product is priced as normal, 10
  // − 4 = 6.
  normalizeTaveloLinesWith(lines, {}, {});
  EXPECT_EQ(valores(lines), (std::vector<double>{6, 4}));  // every mode is "N" without facts
}

}  // namespace
}  // namespace quintaro::mysql
