// The follow-up step without a database: what a failed or idle write does to the rest of the step
// (the family workers' tests reach only the writes that go through), and the lines each family
// switch adds or leaves out.
#include "platform/kit/follow_up_step.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/captured_log_writer.hpp"
#include "support/recording_audit.hpp"

namespace quintaro::kit {
namespace {

// The log texts all differ, so a lookup by message finds one kind of line. The two letter-write
// warnings share a code but name different fields (FromTo against None), which lets the test tell
// the two settings apart.
const FollowUpTexts kTexts{
    .raise_fail_log = "T raise falhou",
    .raise_fail_code = "T_RAISE_FAIL",
    .raise_fail_fields = LetterFields::FromTo,
    .raised_log = "T sincronizado",
    .raised_code = "T_SYNCED",
    .raised_info = "synced from T {}",
    .sale_fail_log = "T movimento falhou",
    .sale_fail_code = "T_SALE_FAIL",
    .sale_log = "T movimento atualizado",
    .sale_info = "movimento.STATUSIFOOD={} (from T {})",
    .conclude_fail_log = "T conclusão falhou",
    .conclude_fail_code = "T_RAISE_FAIL",
    .conclude_fail_fields = LetterFields::None,
    .concluded_log = "T concluído sem venda",
    .concluded_info = "T {} antes do import",
    .release_log = "T liberado",
    .release_code = "T_RELEASED",
    .release_info = "T released",
    .import_fail_log = "T import falhou",
    .import_fail_code = "T_IMPORT_FAIL",
    .import_fail_info = "ERP import failed: ",
};

// An answer of a fake write: `fail` first, then `changed`.
struct Answer {
  bool fail = false;
  bool changed = true;
  // A default Answer succeeds with true, {.changed = false} succeeds with false, and fail wins
  // over either.
  core::Result<bool> result() const {
    if (fail) return core::Fail("boom");
    return changed;
  }
};

class Importer final : public ports::OrderImporter {
 public:
  bool fail = false;
  std::vector<std::int64_t> cods;
  core::Result<void> RequestERPImport(const core::Context&, std::int64_t cod) override {
    // Recorded before failing, so cods shows that the request was made even when the import is
    // refused.
    cods.push_back(cod);
    if (fail) return core::Fail("boom");
    return {};
  }
};

class Movimento final : public ports::MovimentoWriter {
 public:
  Answer answer;
  std::vector<std::string> writes;
  core::Result<void> SetMovimentoStatusIFood(const core::Context&, std::int64_t, std::string_view) override {
    return {};
  }
  core::Result<bool> SetMovimentoStatusIFoodByCODPedido(const core::Context&, std::string_view,
                                                        std::string_view status) override {
    writes.emplace_back(status);
    return answer.result();
  }
};

struct Rig {
  std::shared_ptr<testsupport::RecordingAudit> audit = std::make_shared<testsupport::RecordingAudit>();
  Importer importer;
  Movimento movimento;
  Answer letter;
  std::vector<std::string> letters;  // the letter writes

  // Each call builds its own IngestSteps around the Rig's audit, so entries gather across runs of
  // one Rig. The stored status " c " shows that the step trims and uppercases it: the audit reads
  // C. The fakes' answers are read during the run and must be set before it.
  void run(const FollowUpTexts& t, const FollowUp& d, std::int64_t cod = 7) {
    IngestSteps k(core::Context::Background(), "T", "loja1", logging::WithComponent("test"),
                  IngestServices{.Audit = audit}, IngestTexts{});
    CarryOutFollowUp(k, t, d, "o1", ports::OrderStatusRef{" c ", cod},
                     {.text = "READY", .attrs = {{"platform_status", "READY"}}},
                     {.importer = &importer, .movimento = &movimento, .set_status = [&](std::string_view l) {
                        letters.emplace_back(l);
                        return letter.result();
                      }});
  }
};

const FollowUp kRaise{FollowUpAction::Raise, 'V', 'I'};
// Carries a sale letter although it concludes: when no sale write follows, it is the action that
// stopped it and not an empty letter.
const FollowUp kConclude{FollowUpAction::ConcludeBeforeImport, 'F', 'F'};
const FollowUp kRelease{FollowUpAction::Release};

// Takes the texts by value, so each variant leaves kTexts as it was. A plain function pointer is
// enough because the lambdas passed capture nothing.
FollowUpTexts with(FollowUpTexts t, void (*change)(FollowUpTexts&)) {
  change(t);
  return t;
}

TEST(CarryOutFollowUp, FailedAndIdleWritesEndTheStepWhereTheFamilySays) {
  // letter and sale are the answers fed to the fakes; letters, sales, imports and steps are what
  // must come back, in order. Every case runs on a fresh Rig, so an empty list means the call was
  // not made at all.
  struct Case {
    const char* name;
    FollowUpTexts texts;
    FollowUp d;
    Answer letter, sale;
    bool import_fails = false;
    std::int64_t cod = 7;
    std::vector<std::string> letters, sales;
    std::vector<std::int64_t> imports;
    std::vector<std::string> steps;
  };
  const auto audit_unchanged = with(kTexts, [](FollowUpTexts& t) { t.audit_unchanged = true; });
  const auto sale_unaudited = with(kTexts, [](FollowUpTexts& t) { t.sale_fail_audited = false; });
  // Clears only the audit text, yet the case that uses it expects no letter write either.
  const auto no_conclusion = with(kTexts, [](FollowUpTexts& t) { t.concluded_info = ""; });
  const Case cases[] = {
      {"raised, the sale follows", kTexts, kRaise, {}, {}, false, 7, {"V"}, {"I"}, {},
       {"status_change/INT", "movimento_sync/INT"}},
      {"letter write fails", kTexts, kRaise, {.fail = true}, {}, false, 7, {"V"}, {}, {}, {}},
      {"letter already there", kTexts, kRaise, {.changed = false}, {}, false, 7, {"V"}, {}, {}, {}},
      {"letter already there, audited anyway", audit_unchanged, kRaise, {.changed = false}, {}, false, 7, {"V"},
       {"I"}, {}, {"status_change/INT", "movimento_sync/INT"}},
      {"sale write fails", kTexts, kRaise, {}, {.fail = true}, false, 7, {"V"}, {"I"}, {},
       {"status_change/INT", "movimento_sync/ERR"}},
      {"sale write fails, only logged", sale_unaudited, kRaise, {}, {.fail = true}, false, 7, {"V"}, {"I"}, {},
       {"status_change/INT"}},
      {"sale already there", kTexts, kRaise, {}, {.changed = false}, false, 7, {"V"}, {"I"}, {},
       {"status_change/INT"}},
      {"no sale status", kTexts, {FollowUpAction::Raise, 'V', '\0'}, {}, {}, false, 7, {"V"}, {}, {},
       {"status_change/INT"}},
      {"concluded: never a sale write", kTexts, kConclude, {}, {}, false, 7, {"F"}, {}, {},
       {"order_concluded_before_import/INT"}},
      {"conclusion write fails", kTexts, kConclude, {.fail = true}, {}, false, 7, {"F"}, {}, {}, {}},
      {"a family that concludes nothing", no_conclusion, kConclude, {}, {}, false, 7, {}, {}, {}, {}},
      {"released", kTexts, kRelease, {}, {}, false, 7, {}, {}, {7}, {"auto_import/INT"}},
      {"release refused by the ERP", kTexts, kRelease, {}, {}, true, 7, {}, {}, {7},
       {"auto_import/INT", "auto_import/ERR"}},
      {"release without a sale key", kTexts, kRelease, {}, {}, false, 0, {}, {}, {}, {}},
      {"nothing to do", kTexts, {}, {}, {}, false, 7, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.letter = c.letter;
    rig.movimento.answer = c.sale;
    rig.importer.fail = c.import_fails;
    rig.run(c.texts, c.d, c.cod);
    EXPECT_EQ(rig.letters, c.letters);
    EXPECT_EQ(rig.movimento.writes, c.sales);
    EXPECT_EQ(rig.importer.cods, c.imports);
    // Compares order as well as presence: a refused release must read auto_import/INT and then
    // auto_import/ERR.
    EXPECT_EQ(rig.audit->Steps(), c.steps);
  }
}

TEST(CarryOutFollowUp, TextsLettersAndFieldsAreTheFamilys) {
  // One capture spans all the runs below, so lines pile up; each lookup uses a message that only
  // one of the runs writes.
  testsupport::LogCapture cap;
  Rig raised;
  raised.run(kTexts, kRaise);
  auto e = raised.audit->Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Info, "synced from T READY");
  EXPECT_EQ(e[0].StatusDe + ">" + e[0].StatusPara, "C>V");
  EXPECT_EQ(e[1].Info, "movimento.STATUSIFOOD=I (from T READY)");
  auto info = cap.log.FindJson("msg", "T sincronizado");
  ASSERT_TRUE(info);
  // platform_status comes from the report's attrs, which the step copies in behind order_id.
  EXPECT_EQ(info->value("platform_status", ""), "READY");
  EXPECT_EQ(info->value("to_status", ""), "V");
  EXPECT_EQ(info->value("code", ""), "T_SYNCED");
  EXPECT_TRUE(cap.log.FindJson("msg", "T movimento atualizado"));

  Rig concluded;
  concluded.run(kTexts, kConclude);
  e = concluded.audit->Entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Info, "T READY antes do import");
  EXPECT_EQ(e[0].StatusDe + ">" + e[0].StatusPara, "C>F");
  info = cap.log.FindJson("msg", "T concluído sem venda");
  ASSERT_TRUE(info);
  // This code is set in the step itself; the texts have no field for it.
  EXPECT_EQ(info->value("code", ""), "ORDER_CONCLUDED_BEFORE_IMPORT");

  // Which letters a failed write's warning names is the family's.
  Rig raise_failed;
  raise_failed.letter.fail = true;
  raise_failed.run(kTexts, kRaise);
  auto warn = cap.log.FindJson("msg", "T raise falhou");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->value("from_status", ""), "C");
  EXPECT_EQ(warn->value("to_status", ""), "V");
  EXPECT_EQ(warn->value("code", ""), "T_RAISE_FAIL");
  Rig conclude_failed;
  conclude_failed.letter.fail = true;
  conclude_failed.run(kTexts, kConclude);
  warn = cap.log.FindJson("msg", "T conclusão falhou");
  ASSERT_TRUE(warn);
  // conclude_fail_fields is None here, so the letters stay out although the step has both at hand.
  EXPECT_FALSE(warn->contains("from_status"));
  EXPECT_FALSE(warn->contains("to_status"));

  Rig refused;
  refused.importer.fail = true;
  refused.run(kTexts, kRelease);
  e = refused.audit->Entries();
  // The refused request does not take back the release entry; the error is added after it.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Info, "T released");
  EXPECT_EQ(e[1].Info, "ERP import failed: boom");
  info = cap.log.FindJson("msg", "T liberado");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->value("code", ""), "T_RELEASED");
  warn = cap.log.FindJson("msg", "T import falhou");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->value("code", ""), "T_IMPORT_FAIL");
}

}  // namespace
}  // namespace quintaro::kit
