/*
 * Exercises the splitting, marking, probing and import preparation of assembly lines without a
 * database. Small line lists are built by hand, and the expected parent links are positions in the
 * output list. The probe tests use a fake clock and a lambda that counts its calls, so caching is
 * checked by how often the question was really asked.
 */
#include "adapters/mysql/montagem.hpp"

#include <gtest/gtest.h>

namespace quintaro::mysql {
namespace {

// Builds one line; leaving out the last argument gives a line without an assembly code.
domain::VovAzuvivizOrderLine L(std::string nome, std::string tipo, int parent, double quant, double valor,
                               std::optional<std::int64_t> montagem = std::nullopt) {
  domain::VovAzuvivizOrderLine l;
  l.Nome = std::move(nome);
  l.Tipo = std::move(tipo);
  l.ParentIndex = parent;
  l.Quant = quant;
  l.Valor = valor;
  l.CodMontagem = montagem;
  return l;
}

TEST(SplitMontagens, SplitsValueInCentsAndRelinksComplements) {
  // Three units of a 10.00 line do not divide evenly, so the odd cent has to show up in the last
  // copy.
  const Lines in = {L("Monte", "P", -1, 3, 10.00, 7), L("Borda", "C", 0, 1, 2)};
  const Lines out = splitMontagens(in);
  ASSERT_EQ(out.size(), 6u);
  const double want[] = {3.33, 3.33, 3.34};
  for (int c = 0; c < 3; ++c) {
    // Copies follow one another as head, complement, head, complement, so copy c has its head at
    // 2c and its complement at 2c + 1.
    const auto& head = out[static_cast<std::size_t>(2 * c)];
    const auto& comp = out[static_cast<std::size_t>(2 * c + 1)];
    EXPECT_EQ(head.ParentIndex, -1);
    EXPECT_DOUBLE_EQ(head.Quant, 1);
    EXPECT_DOUBLE_EQ(head.Valor, want[c]) << c;
    EXPECT_EQ(head.CodMontagem, 7);
    EXPECT_EQ(comp.ParentIndex, 2 * c) << c;
    EXPECT_DOUBLE_EQ(comp.Valor, 2);  // complements are copied as they are
  }
}

TEST(SplitMontagens, LeavesOtherLinesAndRenumbersFollowingGroups) {
  // Each of these misses one condition for a split: a whole quantity, a quantity above 1, and an
  // assembly code.
  EXPECT_EQ(splitMontagens({L("a", "P", -1, 2.5, 10, 1)}).size(), 1u);
  EXPECT_EQ(splitMontagens({L("a", "P", -1, 1, 10, 1)}).size(), 1u);
  EXPECT_EQ(splitMontagens({L("a", "P", -1, 3, 10)}).size(), 1u);  // no assembly code

  // The first group doubles from two lines to four, pushing the second from position 2 to 4. Its
  // links must move by the same two places, including the one from "d2" to a complement, which
  // goes from 3 to 5.
  const Lines in = {L("m", "P", -1, 2, 5, 1), L("c", "C", 0, 1, 1), L("p", "P", -1, 1, 8), L("c2", "C", 2, 1, 1),
                    L("d2", "D", 3, 1, 0.5)};
  const Lines out = splitMontagens(in);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[3].ParentIndex, 2);
  EXPECT_EQ(out[4].Nome, "p");
  EXPECT_DOUBLE_EQ(out[4].Valor, 8);
  EXPECT_EQ(out[5].ParentIndex, 4);
  EXPECT_EQ(out[6].ParentIndex, 5);
}

TEST(SplitMontagens, LinesLinkedBelowMinusOneTakeTheShareAndKeepTheirLink) {
  // Links of -2 and -5 neither end the group nor name a parent. Both lines therefore take the
  // head's share, 1000 / 2 = 500 cents, in place of their own 4 and 2, and their quantity becomes
  // 1.
  const Lines in = {L("m", "P", -1, 2, 10, 1), L("c", "C", 0, 1, 1), L("o", "C", -2, 3, 4), L("q", "C", -5, 1, 2)};
  const Lines out = splitMontagens(in);
  ASSERT_EQ(out.size(), 8u);
  for (int c = 0; c < 2; ++c) {
    const std::size_t b = static_cast<std::size_t>(4 * c);
    EXPECT_EQ(out[b + 1].ParentIndex, static_cast<int>(b)) << c;
    EXPECT_DOUBLE_EQ(out[b + 1].Valor, 1) << c;
    EXPECT_EQ(out[b + 2].ParentIndex, -2) << c;
    EXPECT_DOUBLE_EQ(out[b + 2].Quant, 1) << c;
    EXPECT_DOUBLE_EQ(out[b + 2].Valor, 5) << c;
    EXPECT_EQ(out[b + 3].ParentIndex, -5) << c;
    EXPECT_DOUBLE_EQ(out[b + 3].Quant, 1) << c;
    EXPECT_DOUBLE_EQ(out[b + 3].Valor, 5) << c;
  }
}

TEST(SplitMontagens, UnfollowableParentsBecomeTopLevelLinks) {
  // A complement pointing past the end, and one pointing at another group's line.
  const Lines in = {L("m", "P", -1, 2, 5, 1), L("x", "C", 99, 1, 1), L("p", "P", -1, 1, 8), L("y", "C", 0, 1, 1)};
  const Lines out = splitMontagens(in);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[1].ParentIndex, -1);
  EXPECT_EQ(out[3].ParentIndex, -1);
  EXPECT_EQ(out[5].ParentIndex, 0);  // the first copy of line 0
}

TEST(MontagemMask, MarksAssembliesAndDescendants) {
  // The last line is its own parent; the call has to end there and leave it unmarked. Link 42 is
  // outside the list and counts as no parent.
  const Lines in = {L("m", "P", -1, 1, 5, 1), L("c", "C", 0, 1, 1), L("d", "D", 1, 1, 1), L("p", "P", -1, 1, 8),
                    L("c", "C", 3, 1, 1), L("bad", "C", 42, 1, 1), L("loop", "C", 6, 1, 1)};
  EXPECT_EQ(montagemMask(in), (std::vector<bool>{true, true, true, false, false, false, false}));
}

TEST(CodMontagemProbe, CachesYesForeverAndNoFor300Seconds) {
  core::FakeClock clock;
  int asked = 0;
  // Captured by reference, so changing it later changes what the next question returns.
  core::Result<bool> answer = false;
  CodMontagemProbe probe(
      [&](const core::Context&) {
        ++asked;
        return answer;
      },
      clock);
  const auto ctx = core::Context::Background();
  EXPECT_FALSE(probe.hasCodMontagem(ctx));
  EXPECT_FALSE(probe.hasCodMontagem(ctx));
  EXPECT_EQ(asked, 1);
  // One second short of the limit: the column now exists, but the stored no still answers.
  clock.Advance(std::chrono::seconds(299));
  answer = true;
  EXPECT_FALSE(probe.hasCodMontagem(ctx));
  EXPECT_EQ(asked, 1);
  // At exactly 300 s the no has run out, so the question is put a second time.
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(probe.hasCodMontagem(ctx));
  // Two days later the yes is still used, and the count below stays at 2.
  clock.Advance(std::chrono::hours(48));
  EXPECT_TRUE(probe.hasCodMontagem(ctx));
  EXPECT_EQ(asked, 2);
}

TEST(CodMontagemProbe, FailedQuestionIsNoForThatCallOnly) {
  core::FakeClock clock;
  int asked = 0;
  CodMontagemProbe probe(
      [&](const core::Context&) -> core::Result<bool> {
        if (++asked == 1) return core::Fail("boom");
        return true;
      },
      clock);
  // The clock does not move between the two calls, so the second question shows that the failure
  // was not kept as a no.
  const auto ctx = core::Context::Background();
  EXPECT_FALSE(probe.hasCodMontagem(ctx));
  EXPECT_TRUE(probe.hasCodMontagem(ctx));
  EXPECT_EQ(asked, 2);
}

TEST(PrepareMontagens, ProbesOnlyWhenNeededAndClearsCodesWithoutColumn) {
  core::FakeClock clock;
  int asked = 0;
  bool has = false;
  CodMontagemProbe probe(
      [&](const core::Context&) -> core::Result<bool> {
        ++asked;
        return has;
      },
      clock);
  const auto ctx = core::Context::Background();
  // A quantity of 3 alone does not trigger the probe; what matters is an assembly code on some
  // line.
  Lines plain = {L("p", "P", -1, 3, 9)};
  EXPECT_EQ(prepareMontagens(ctx, probe, plain).size(), 1u);
  EXPECT_EQ(asked, 0);

  Lines assembled = {L("m", "P", -1, 3, 10, 4), L("c", "C", 0, 1, 1)};
  // Without the column the line stays whole, with quantity 3, and loses its code.
  const Lines without = prepareMontagens(ctx, probe, assembled);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_DOUBLE_EQ(without[0].Quant, 3);
  EXPECT_FALSE(without[0].CodMontagem.has_value());
  EXPECT_FALSE(assembled[0].CodMontagem.has_value());  // cleared in place

  has = true;
  // Lets the stored no expire, so the new answer is seen.
  clock.Advance(CodMontagemProbe::kNegativeTTL);
  Lines again = {L("m", "P", -1, 3, 10, 4), L("c", "C", 0, 1, 1)};
  // Three copies of a head and its complement make six lines.
  EXPECT_EQ(prepareMontagens(ctx, probe, again).size(), 6u);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace quintaro::mysql
