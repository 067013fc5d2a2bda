// Acceptance on the platform without a database: what each platform answer does to the order
// (released, cancelled, left pending) and that an operator acting meanwhile is never overtaken.
#include "platform/kit/accept_on_platform.hpp"

#include <gtest/gtest.h>

#include <array>

#include "platform/kit/action_error.hpp"
#include "support/captured_log_writer.hpp"
#include "support/recording_audit.hpp"
#include "support/recording_importer.hpp"

namespace quintaro::kit {
namespace {

using testsupport::RecordingImporter;

// Statuses for which the word "cancel" in the body must not count as a cancellation.
constexpr std::array kKept{401, 408, 429};
// Codes left out here stay empty.
const AcceptFamily kFamily{.texts = {.mark_cancelled_fail_code = "T_MARK_FAIL",
                                     .import_fail_code = "T_IMPORT_FAIL",
                                     .cancelled_info = "T auto-accept: já cancelado",
                                     .released_info = "T auto-accept: confirmado -> import"},
                           .rule = {.needle = "cancel", .kept = kKept}};

// The refusal travels inside the error text as "<status>|<body>" in these tests.
std::optional<Refusal> refusal_of(const core::Error& e) {
  const auto& m = e.message();
  const auto bar = m.find('|');
  if (bar == std::string::npos) return std::nullopt;
  // "409|Pedido CANCELADO" becomes status 409 with the body "Pedido CANCELADO"; a text without a
  // bar, such as "connection reset", is no refusal.
  return Refusal{std::stoi(m.substr(0, bar)), m.substr(bar + 1)};
}

// Holds the stored row as plain fields that the callbacks read and change, so each test can
// compare the order before and after a run.
struct Rig {
  std::shared_ptr<testsupport::RecordingAudit> audit = std::make_shared<testsupport::RecordingAudit>();
  std::shared_ptr<RecordingImporter> importer = std::make_shared<RecordingImporter>();
  bool auto_accept = true;
  std::string status = "P";  // the stored row
  std::string after_accept;  // what the operator moved it to while the platform answered; empty: nothing
  bool accepted = false;
  std::string statusifood;

  // Built anew for each use, so changes a test makes to the switch or the importer before run()
  // take effect.
  IngestServices services() {
    return IngestServices{.Importer = importer, .AutoAccept = [this] { return auto_accept; }, .Audit = audit};
  }
  // `answer`: empty for success, else the failure's text.
  void run(const std::string& answer) {
    IngestSteps k(core::Context::Background(), "T", "loja1", logging::WithComponent("test"), services(),
                  IngestTexts{});
    // The callbacks capture by reference: the second lookup sees whatever the accept or cancel
    // step wrote to the status. The COD is 7 throughout.
    AcceptOnArrival(
        k, services(), "o1", kFamily,
        AcceptCalls{.lookup = [&] { return core::Result<ports::OrderStatusRef>(ports::OrderStatusRef{status, 7}); },
                    .accept = [&]() -> core::Result<void> {
                      accepted = true;
                      // Moves the row during the platform call, before its answer, which is just
                      // the gap the second status read has to cover.
                      if (!after_accept.empty()) status = after_accept;
                      if (answer.empty()) return {};
                      // The answer goes in as an argument, so braces in it are not read as a
                      // format.
                      return core::Fail("{}", answer);
                    },
                    .refusal = refusal_of,
                    .mark_cancelled = [&]() -> core::Result<bool> {
                      // Stands for the write of a cancellation, so a final "R" proves this
                      // callback ran.
                      status = "R";
                      return true;
                    },
                    .confirmed = [&]() -> core::Result<bool> {
                      statusifood = "CONFIRMED";
                      return true;
                    }});
  }
};

// In the "operator first" row the order is "P" at the first read and "A" at the second: the
// platform is called, yet there is no import, no CONFIRMED and no audit entry. The kept statuses
// carry the word "cancel" too, so only the `kept` list can account for their staying pending.
TEST(AcceptOnArrival, EachPlatformAnswerLeavesTheOrderWhereItBelongs) {
  struct Case {
    const char* name;
    std::string stored;
    std::string answer;
    std::string after_accept;
    bool accepted;      // the platform was called
    std::string final;  // the stored letter afterwards
    bool released;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"accepted", "P", "", "", true, "P", true, {"auto_import/INT"}},
      {"pending in any case", " p ", "", "", true, " p ", true, {"auto_import/INT"}},
      {"not pending", "X", "", "", false, "X", false, {}},
      {"409 cancelled", "P", "409|Pedido CANCELADO", "", true, "R", false, {"platform_status/RES"}},
      {"422 cancelled", "P", "422|order was canceled", "", true, "R", false, {"platform_status/RES"}},
      {"401 kept", "P", "401|cancel", "", true, "P", false, {"confirm/ERR"}},
      {"408 kept", "P", "408|cancel", "", true, "P", false, {"confirm/ERR"}},
      {"429 kept", "P", "429|cancel", "", true, "P", false, {"confirm/ERR"}},
      {"500", "P", "500|cancel", "", true, "P", false, {"confirm/ERR"}},
      {"4xx without the word", "P", "409|already read", "", true, "P", false, {"confirm/ERR"}},
      {"transport failure", "P", "connection reset", "", true, "P", false, {"confirm/ERR"}},
      {"operator first", "P", "", "A", true, "A", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps imports and audit entries from leaking into the next one.
    Rig rig;
    rig.status = c.stored;
    rig.after_accept = c.after_accept;
    rig.run(c.answer);
    EXPECT_EQ(rig.accepted, c.accepted);
    EXPECT_EQ(rig.status, c.final);
    // The importer must have been asked exactly once, for the COD 7 the lookup returned, or not at
    // all.
    EXPECT_EQ(rig.importer->Cods(), c.released ? std::vector<std::int64_t>{7} : std::vector<std::int64_t>{});
    // The platform status is written only on the way to a release, so it must stay empty in the
    // other cases.
    EXPECT_EQ(rig.statusifood, c.released ? "CONFIRMED" : "");
    // Each step is the action and its direction, as in "confirm/ERR"; comparing the whole list
    // also catches extra entries.
    EXPECT_EQ(rig.audit->Steps(), c.steps);
  }
}

TEST(AcceptOnArrival, SwitchOffOrNoImporterTouchesNothing) {
  // Made before the run so that its log lines are captured.
  testsupport::LogCapture cap;
  Rig off;
  off.auto_accept = false;
  off.run("");
  EXPECT_FALSE(off.accepted);
  EXPECT_TRUE(cap.log.Contains("auto-accept pulado: aceite automático desligado"));

  Rig none;
  // A null importer ends the run before the switch is even asked, so the platform must not be
  // called although auto-accept is on.
  none.importer.reset();
  none.run("");
  EXPECT_FALSE(none.accepted);
}

// Checks the three outcomes that leave an audit entry: released, cancelled there, and refused for
// another reason.
TEST(AcceptOnArrival, AuditTextsAndStatusesAreTheFamilys) {
  Rig released;
  released.run("");
  auto e = released.audit->Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Plataforma, "T");
  EXPECT_EQ(e[0].CodPedido, "o1");
  EXPECT_EQ(e[0].Info, "T auto-accept: confirmado -> import");
  // Joined into one string so that a wrong letter on either side shows in a single failure.
  EXPECT_EQ(e[0].StatusDe + ">" + e[0].StatusPara, "P>A");

  Rig cancelled;
  cancelled.run("409|cancelado");
  e = cancelled.audit->Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Info, "T auto-accept: já cancelado");
  EXPECT_EQ(e[0].StatusPara, "R");

  Rig failed;
  failed.run("500|boom");
  e = failed.audit->Entries();
  ASSERT_EQ(e.size(), 1u);
  // For a failed confirmation the audit keeps the error's own text behind a fixed prefix, not a
  // text of the family.
  EXPECT_EQ(e[0].Info, "auto-accept confirm failed: 500|boom");
}

TEST(AcceptOnArrival, RefusalOfAnActionErrorThroughWraps) {
  const core::Error wrapped = core::Wrap("mark read", ActionError{"read", 409, "Pedido cancelado"}.Err());
  auto r = RefusalOfAction(wrapped);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 409);
  EXPECT_TRUE(MeansCancelled(kFamily.rule, *r));
  EXPECT_FALSE(RefusalOfAction(core::Error("connection reset")));
}

}  // namespace
}  // namespace quintaro::kit
