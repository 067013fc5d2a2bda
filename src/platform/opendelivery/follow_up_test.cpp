// Open Delivery's follow-up table: what each platform word does to each stored letter, with the
// automatic-acceptance switch on and off; and the words that cancel an order.
#include "platform/opendelivery/follow_up.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quintaro::opendelivery {
namespace {

// "-" nothing, "rel" release to the ERP, "end" concluded without a sale, "T/T" the letter raised
// and the ERP sale's platform status ("-" none).
std::string Show(const kit::FollowUp& f) {
  switch (f.action) {
    case kit::FollowUpAction::None: return "-";
    case kit::FollowUpAction::Release: return "rel";
    case kit::FollowUpAction::ConcludeBeforeImport: return "end";
    case kit::FollowUpAction::Raise: return std::string{f.letter, '/', f.sale ? f.sale : '-'};
  }
  return "?";
}

TEST(ODFollowUp, StoredLetterByEventWord) {
  const std::string kStored[] = {"X", "P", "A", "I", "C", "T", "V", "F", "R"};
  struct Case {
    std::string word;
    bool auto_accept;
    std::vector<std::string> want;  // by kStored
  };
  const Case cases[] = {
      {"CONFIRMED", false, {"-", "-", "-", "C/-", "-", "-", "-", "-", "-"}},
      {"CONFIRMED", true, {"-", "rel", "-", "C/-", "-", "-", "-", "-", "-"}},
      {"DISPATCHED", false, {"-", "end", "end", "T/T", "T/T", "-", "-", "-", "-"}},
      {"DISPATCHED", true, {"-", "end", "end", "T/T", "T/T", "-", "-", "-", "-"}},
      {"READY", false, {"-", "-", "-", "V/I", "V/I", "V/I", "-", "-", "-"}},
      {"READY", true, {"-", "-", "-", "V/I", "V/I", "V/I", "-", "-", "-"}},
      {"READY_FOR_PICKUP", false, {"-", "-", "-", "V/I", "V/I", "V/I", "-", "-", "-"}},
      {"READY_FOR_PICKUP", true, {"-", "-", "-", "V/I", "V/I", "V/I", "-", "-", "-"}},
      {"DELIVERED", false, {"-", "end", "end", "F/F", "F/F", "F/F", "F/F", "-", "-"}},
      {"DELIVERED", true, {"-", "end", "end", "F/F", "F/F", "F/F", "F/F", "-", "-"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& s : kStored) got.push_back(Show(kit::DecideFollowUp(kFollowUp, s, c.word, c.auto_accept)));
    EXPECT_EQ(got, c.want) << c.word << (c.auto_accept ? " with" : " without") << " automatic acceptance";
  }
  // Stored letters are read trimmed and in any case; a word outside the table and an empty row do nothing.
  EXPECT_EQ(Show(kit::DecideFollowUp(kFollowUp, " p ", "DISPATCHED", false)), "end");
  EXPECT_EQ(Show(kit::DecideFollowUp(kFollowUp, "r", "DELIVERED", true)), "-");
  EXPECT_EQ(Show(kit::DecideFollowUp(kFollowUp, "", "DELIVERED", true)), "-");
  EXPECT_EQ(Show(kit::DecideFollowUp(kFollowUp, "C", "PICKUP_AREA_ASSIGNED", true)), "-");
  EXPECT_EQ(Show(kit::DecideFollowUp(kFollowUp, "CANSOLICITADO", "READY", false)), "V/I");
}

TEST(ODFollowUp, CancellationWords) {
  struct Case {
    std::string word;
    bool negotiation, real;
  };
  const Case cases[] = {
      {"CANCELLED", false, true},
      {" order_cancelled ", false, true},
      {"CANCELLATION_REQUESTED", true, false},
      {"cancellation_request_denied", true, false},
      {"CANCEL_DENIED", true, false},
      {"", false, true},
      {"  ", false, true},
      {"CREATED", false, false},
      {"CREATING", false, false},
      {"DISPATCHED", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cancelEventIsNegotiation(c.word), c.negotiation) << "\"" << c.word << "\"";
    EXPECT_EQ(cancellationPollEventIsRealCancel(c.word), c.real) << "\"" << c.word << "\"";
  }
  EXPECT_EQ(movimentoStatusForEvent(" dispatched "), 'T');
  EXPECT_EQ(movimentoStatusForEvent("READY_TO_PICKUP"), 'I');
  EXPECT_EQ(movimentoStatusForEvent("PICKUP_DONE"), 'F');
  EXPECT_EQ(movimentoStatusForEvent("CONFIRMED"), '\0');
}

}  // namespace
}  // namespace quintaro::opendelivery
