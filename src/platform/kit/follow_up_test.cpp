// The follow-up rule under the two other shapes a family's table takes: a release of a platform
// confirmation whatever the switch, and ending reports that raise a pending order like any other
// (no conclusion without a sale), or conclude it only on "F". Open Delivery's table is checked
// with its worker.
#include "platform/kit/follow_up.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quintaro::kit {
namespace {

char Word(std::string_view w) {
  if (w == "APPROVED" || w == "CONFIRMED") return 'C';
  if (w == "IN_TRANSIT") return 'T';
  if (w == "READY") return 'V';
  if (w == "DONE" || w == "CLOSED") return 'F';
  return '\0';
}
char Sale(std::string_view w) { return w == "IN_TRANSIT" ? 'T' : (w == "DONE" || w == "CLOSED") ? 'F' : '\0'; }

// "-" nothing, "rel" release, "end" concluded without a sale, else the letter raised and the sale's
// status ("T/T", "F/-").
std::string Show(const FollowUp& f) {
  switch (f.action) {
    case FollowUpAction::None: return "-";
    case FollowUpAction::Release: return "rel";
    case FollowUpAction::ConcludeBeforeImport: return "end";
    case FollowUpAction::Raise: return std::string{f.letter, '/', f.sale ? f.sale : '-'};
  }
  return "?";
}

TEST(FollowUp, FamilyShapes) {
  const FollowUpRules kNoConclusion{.letter = Word, .sale = Sale, .frozen = "XA", .release_needs_switch = false};
  const FollowUpRules kConcludeOnF{
      .letter = Word, .sale = Sale, .frozen = "XPA", .conclude_pending_on = "F", .release_needs_switch = false};
  struct Case {
    const FollowUpRules* rules;
    std::string stored, word, want;
  };
  const Case cases[] = {
      {&kNoConclusion, "P", "APPROVED", "rel"},  {&kNoConclusion, "A", "APPROVED", "-"},
      {&kNoConclusion, "I", "APPROVED", "C/-"},  {&kNoConclusion, "P", "IN_TRANSIT", "T/T"},
      {&kNoConclusion, "C", "DONE", "F/F"},      {&kNoConclusion, "V", "IN_TRANSIT", "-"},
      {&kNoConclusion, "x", "DONE", "-"},        {&kNoConclusion, "", "DONE", "-"},
      {&kNoConclusion, " r ", "DONE", "-"},      {&kNoConclusion, "P", "WAITING", "-"},
      {&kConcludeOnF, "p", "CLOSED", "end"},     {&kConcludeOnF, "A", "DONE", "end"},
      {&kConcludeOnF, "P", "READY", "-"},        {&kConcludeOnF, "P", "CONFIRMED", "rel"},
      {&kConcludeOnF, "C", "READY", "V/-"},      {&kConcludeOnF, "CANSOLICITADO", "READY", "V/-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(DecideFollowUp(*c.rules, c.stored, c.word, /*auto_accept=*/false)), c.want)
        << c.stored << " by " << c.word;
  }
}

}  // namespace
}  // namespace quintaro::kit
