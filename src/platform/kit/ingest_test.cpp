// The shared ingest steps without a database: how a failed poll is reported (silent on shutdown,
// warned with a health error on a deadline), the timed acknowledgement, and the release rule.
#include "platform/kit/ingest.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "support/captured_log_writer.hpp"
#include "support/recording_audit.hpp"
#include "support/recording_importer.hpp"

namespace quintaro::kit {
namespace {

using namespace std::chrono_literals;

// Turns each health call into one line of text, kept in call order, so a test can compare the
// whole history with a single vector. The mutex allows marks to come from another thread.
class RecordingHealth final : public ports::HealthMarker {
 public:
  void MarkAccountAlive(std::string_view p, std::string_view a) override { add("alive " + key(p, a)); }
  void MarkAccountError(std::string_view p, std::string_view a, std::string_view m) override {
    add("error " + key(p, a) + " " + std::string(m));
  }
  void ForgetAccount(std::string_view p, std::string_view a) override { add("forget " + key(p, a)); }
  // Returns a copy made under the lock, so the caller can inspect it while further marks arrive.
  std::vector<std::string> Marks() {
    std::lock_guard lk(mu_);
    return marks_;
  }

 private:
  // Platform "T" and account "loja1" give "T#loja1".
  static std::string key(std::string_view p, std::string_view a) { return std::string(p) + "#" + std::string(a); }
  void add(std::string m) {
    std::lock_guard lk(mu_);
    marks_.push_back(std::move(m));
  }
  std::mutex mu_;
  std::vector<std::string> marks_;
};

using testsupport::RecordingImporter;

// Sets only the texts these tests reach; the others stay empty views. IngestSteps keeps a
// reference to the texts, which is why they live at namespace scope. Designated initialisers must
// follow the order of the fields in the struct.
constexpr IngestTexts kTexts{.poll_fail_code = "T_POLL_FAIL",
                             .ack_fail_log = "ACK falhou",
                             .ack_fail_code = "T_ACK_FAIL",
                             .ack_fail_info = "ACK failed: ",
                             .ack_sent_info = "ACK sent, event_id=",
                             .status_lookup_fail_code = "T_LOOKUP_FAIL",
                             .auto_import_fail_code = "T_IMPORT_FAIL"};

// Keeps the recording doubles under their concrete types, so a test can read back what the steps
// wrote. The services point into the rig (the clock and the captured `this`), so it must stay in
// place and outlive the steps.
struct Rig {
  std::shared_ptr<testsupport::RecordingAudit> audit = std::make_shared<testsupport::RecordingAudit>();
  std::shared_ptr<RecordingHealth> health = std::make_shared<RecordingHealth>();
  std::shared_ptr<RecordingImporter> importer = std::make_shared<RecordingImporter>();
  bool auto_accept = true;
  core::FakeClock clock;
  // No hub is given, so messages are dropped. The switch is read when asked, not when the services
  // are built.
  IngestServices services() {
    return IngestServices{.Importer = importer,
                          .AutoAccept = [this] { return auto_accept; },
                          .Health = health,
                          .Audit = audit,
                          .Clock = &clock};
  }
};

TEST(IngestSteps, APollFailureIsSilentOnShutdownAndWarnedOtherwise) {
  testsupport::LogCapture cap;
  const core::Error failed("polling: status 500 x");

  Rig shutdown;
  auto [cctx, cancel] = core::WithCancel(core::Context::Background());
  // Cancelled before the call, so the context already reports ErrCanceled when PollFailed looks at
  // it.
  cancel();
  IngestSteps(cctx, "T", "loja1", logging::WithComponent("test"), shutdown.services(), kTexts).PollFailed(failed);
  EXPECT_TRUE(shutdown.audit->Entries().empty());
  EXPECT_TRUE(shutdown.health->Marks().empty());
  // Has to come before the second half: both halves share one capture, and the late pass does log
  // this text.
  EXPECT_FALSE(cap.log.Contains("polling falhou"));

  // A pass that ran out of its deadline is an account that did not answer in time.
  Rig late;
  auto [dctx, dcancel] = core::WithTimeout(core::Context::Background(), 1ms);
  // Waits for the 1 ms deadline to pass, so the context has ended by timeout and not by
  // cancellation; 5 s is only the upper bound.
  ASSERT_TRUE(dctx.WaitFor(5s));
  IngestSteps(dctx, "T", "loja1", logging::WithComponent("test"), late.services(), kTexts).PollFailed(failed);
  dcancel();
  EXPECT_EQ(late.audit->Steps(), std::vector<std::string>{"polling/ERR"});
  // "polling" appears twice because the fixed prefix is put before an error text that starts with
  // the same word.
  EXPECT_EQ(late.audit->Entries()[0].Info, "polling failed: polling: status 500 x");
  EXPECT_EQ(late.health->Marks(), std::vector<std::string>{"error T#loja1 polling: status 500 x"});
  EXPECT_TRUE(cap.log.FindJson("code", "T_POLL_FAIL"));
}

TEST(IngestSteps, TimedAcknowledgement) {
  Rig rig;
  IngestSteps steps(core::Context::Background(), "T", "loja1", logging::WithComponent("test"), rig.services(), kTexts);
  EXPECT_TRUE(steps.AckTimed({"ev-1", "o1"}, [&]() -> core::Result<void> {
    // Moving the fake clock inside the acknowledgement makes the measured time exactly 42 ms, with
    // no real waiting.
    rig.clock.Advance(42ms);
    return {};
  }));
  // The clock stands still here, so the failure entry is expected to show 0 ms.
  EXPECT_FALSE(steps.AckTimed({"ev-2", "o1"}, [] { return core::Result<void>(core::Fail("ack: status 500 x")); }));
  auto e = rig.audit->Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Acao + "/" + e[0].Direcao, "ack/REQ");
  EXPECT_EQ(e[0].Info, "ACK sent, event_id=ev-1");
  EXPECT_EQ(e[0].StatusCode, 200);
  EXPECT_EQ(e[0].DuracaoMS, 42);
  EXPECT_EQ(e[1].Acao + "/" + e[1].Direcao, "ack/ERR");
  EXPECT_EQ(e[1].Info, "ACK failed: ack: status 500 x");
  EXPECT_EQ(e[1].DuracaoMS, 0);
}

// The first case is released although its letter is lower case and padded. Each of the others
// breaks one condition: the switch, the letter or the code.
TEST(IngestSteps, ReleaseOnArrivalOnlyForAPendingOrderWithItsCode) {
  struct Case {
    const char* name;
    bool auto_accept;
    ports::OrderStatusRef stored;
    bool released;
  };
  const Case cases[] = {{"pending", true, {" p ", 7}, true},
                        {"switch off", false, {"P", 7}, false},
                        {"operator first", true, {"A", 7}, false},
                        {"no code", true, {"P", 0}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case keeps a release recorded by an earlier case out of the later ones.
    Rig rig;
    rig.auto_accept = c.auto_accept;
    IngestSteps steps(core::Context::Background(), "T", "loja1", logging::WithComponent("test"), rig.services(), kTexts);
    steps.ReleaseOnArrival("o1", [&] { return core::Result<ports::OrderStatusRef>(c.stored); });
    // The importer must receive the stored COD 7, not the order id "o1"; an empty list means no
    // request was made.
    EXPECT_EQ(rig.importer->Cods(), c.released ? std::vector<std::int64_t>{7} : std::vector<std::int64_t>{});
  }
}

}  // namespace
}  // namespace quintaro::kit
