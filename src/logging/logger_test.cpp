/*
 * Drives a logger into a writer held in memory and parses the captured lines as JSON to check
 * member order, level filtering, masking and escaping. Fixture joins the two ends: its Make builds
 * a logger over out, and the tests then read out->lines. Two tests touch state of the whole
 * process, the default logger and the TZ variable, and put it back before they end. The masking
 * and time helpers are also called directly.
 */
#include "logging/logger.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "logging/json_handler.hpp"
#include "logging/noop_audit_logger.hpp"
#include "logging/writer.hpp"

namespace quintaro::logging {
namespace {

// Stores one string per Write call, so lines.size() counts records. The mutex covers the append;
// the tests read lines without it, once logging is over.
class CaptureWriter : public Writer {
 public:
  core::Result<std::size_t> Write(std::string_view chunk) override {
    std::lock_guard lk(mu);
    lines.emplace_back(chunk);
    return chunk.size();
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class FailingWriter : public Writer {
 public:
  core::Result<std::size_t> Write(std::string_view) override { return core::Fail("disk gone"); }
};

struct Fixture {
  std::shared_ptr<CaptureWriter> out = std::make_shared<CaptureWriter>();
  // Source positions are switched on for a Debug minimum alone; the test of the source member
  // relies on that.
  Logger Make(Level min) { return Logger(min, {std::make_shared<JSONHandler>(out, min == Level::Debug)}); }
};

TEST(Logger, LineHasMembersInOrderAndTypedValues) {
  Fixture f;
  auto log = f.Make(Level::Info).With({{"component", "ws"}}).With({{"platform", "IF"}});
  log.Warn("fila \"cheia\"\n", {{"code", "WS_BROADCAST_DROP"},
                                {"count", 3},
                                {"ok", true},
                                {"ratio", 0.5},
                                {"err", core::Error("boom")},
                                {"wait", std::chrono::milliseconds(2)}});
  ASSERT_EQ(f.out->lines.size(), 1u);
  const std::string& line = f.out->lines[0];
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
  // ordered_json keeps members as they stand in the text; plain json sorts them by key, which
  // would hide a wrong order.
  auto j = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "component", "platform", "code", "count", "ok",
                                            "ratio", "err", "wait"}));
  EXPECT_EQ(j["level"], "WARN");
  EXPECT_EQ(j["msg"], "fila \"cheia\"\n");
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["err"], "boom");
  // Durations are written as nanoseconds: 2 ms gives 2,000,000.
  EXPECT_EQ(j["wait"], 2000000);
}

TEST(Logger, LevelsFilterAndDebugCarriesSource) {
  Fixture f;
  auto info = f.Make(Level::Info);
  info.Debug("hidden");
  info.Info("shown");
  info.Error("shown too");
  ASSERT_EQ(f.out->lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(f.out->lines[0]).count("source"), 0u);

  Fixture d;
  d.Make(Level::Debug).Debug("x");
  ASSERT_EQ(d.out->lines.size(), 1u);
  auto j = nlohmann::json::parse(d.out->lines[0]);
  EXPECT_EQ(j["level"], "DEBUG");
  EXPECT_TRUE(j["source"]["file"].get<std::string>().ends_with("logger_test.cpp"));
  EXPECT_GT(j["source"]["line"].get<int>(), 0);
  EXPECT_TRUE(j["source"].contains("function"));
}

TEST(Logger, SensitiveValuesAreMasked) {
  struct Case {
    std::string key;
    Value value;
    std::string want;
  };
  // The keys match despite their differing case and separators, and an empty value is masked too.
  // A bare "code" passes while "auth_code" does not, and "dsn" loses its password alone.
  const std::vector<Case> cases = {
      {"api_key", "", "***"},
      {"senha", "", "***"},
      {"client_secret", "s3cr3t", "***"},
      {"Authorization", "Basic abc", "***"},
      {"refreshToken", "r", "***"},
      {"DB_PASSWORD", "p", "***"},
      {"X-ApiKey", "k", "***"},
      {"authorization_code", "c", "***"},
      {"auth_code", "c", "***"},
      {"dsn", "kavrel:12345@tcp(db:3306)/food?parseTime=true", "kavrel:***@tcp(db:3306)/food?parseTime=true"},
      {"code", "PANIC_CRASH", "PANIC_CRASH"},
      {"user", "maria", "maria"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.Make(Level::Info).Info("m", {{c.key, c.value}});
    ASSERT_EQ(f.out->lines.size(), 1u) << c.key;
    EXPECT_EQ(nlohmann::json::parse(f.out->lines[0])[c.key], c.want) << c.key;
  }
}

TEST(Logger, OnlyTextIsMaskedAsAConnectionStringAndListsAreArrays) {
  Fixture f;
  // Masking as a connection string needs text: a true under a key ending in dsn must stay a JSON
  // boolean.
  f.Make(Level::Info).Info("quintaro: startup", {{"has_database_dsn", true},
                                                 {"database_dsn", "u:p@tcp(h:1)/db"},
                                                 {"env_files_loaded", Value::List{"a/.env", ".env"}},
                                                 {"none_loaded", Value::List{}}});
  ASSERT_EQ(f.out->lines.size(), 1u);
  auto j = nlohmann::json::parse(f.out->lines[0]);
  EXPECT_EQ(j["has_database_dsn"], true) << f.out->lines[0];
  EXPECT_EQ(j["database_dsn"], "u:***@tcp(h:1)/db");
  EXPECT_EQ(j["env_files_loaded"], nlohmann::json::array({"a/.env", ".env"})) << f.out->lines[0];
  EXPECT_EQ(j["none_loaded"], nlohmann::json::array());
  EXPECT_EQ(MaskedText("has_dsn", true), "true");
  EXPECT_EQ(MaskedText("dsn", "u:p@tcp(h:1)/db"), "u:***@tcp(h:1)/db");
  EXPECT_EQ(MaskedText("token", Value::List{"a"}), "***");
  EXPECT_EQ(Value(Value::List{"a", "b"}).Text(), "[a b]");
}

TEST(Logger, MaskDSN) {
  // The password runs to the last @ before the address: stopping at the first would leave "ss" of
  // "p@ss" in the output.
  EXPECT_EQ(MaskDSN("u:p@ss@tcp(h:1)/db"), "u:***@tcp(h:1)/db");
  EXPECT_EQ(MaskDSN("u@tcp(h:1)/db"), "u@tcp(h:1)/db");
  EXPECT_EQ(MaskDSN("not a dsn"), "not a dsn");
  // Called directly, an empty text stays empty, whereas a record shows *** for an empty api_key.
  EXPECT_EQ(MaskSensitive("token", ""), "");
  EXPECT_EQ(MaskSensitive("token", "x"), "***");
}

TEST(Logger, FromCtxBindsRequestIDAndComponent) {
  Fixture f;
  // The default logger is shared by the process. It is put back before the first ASSERT, which
  // could leave the test early with the fixture's logger still installed.
  Logger before = Default();
  SetDefault(f.Make(Level::Info));
  auto ctx = core::WithValue(core::Context::Background(), std::string(core::kRequestIDKey), "req-1");
  WithComponentCtx(ctx, "httpapi").Info("a");
  // An empty request ID must leave the member out, not write it as an empty text.
  WithComponentCtx(core::WithValue(core::Context::Background(), std::string(core::kRequestIDKey), ""), "httpapi")
      .Info("b");
  WithComponent("ws").Info("c");
  SetDefault(before);
  ASSERT_EQ(f.out->lines.size(), 3u);
  auto a = nlohmann::ordered_json::parse(f.out->lines[0]);
  EXPECT_EQ(a["request_id"], "req-1");
  EXPECT_EQ(a["component"], "httpapi");
  EXPECT_EQ(nlohmann::json::parse(f.out->lines[1]).count("request_id"), 0u);
  EXPECT_EQ(nlohmann::json::parse(f.out->lines[2])["component"], "ws");
}

TEST(Logger, TimeIsRFC3339WithTrimmedFraction) {
  using namespace std::chrono;
  auto t = sys_days(year(2026) / 3 / 7) + hours(12) + milliseconds(120);
  // The date and time up to the seconds take 19 characters, so the fraction starts at index 19;
  // 120 ms gives .12.
  std::string s = FormatLogTime(t);
  // The zone is the machine's: check the shape, not the offset.
  EXPECT_EQ(s.find(".12"), 19u) << s;
  // An offset such as -03:00 is six characters long, which puts its sign at size() - 6.
  EXPECT_TRUE(s.ends_with("Z") || s[s.size() - 6] == '+' || s[s.size() - 6] == '-') << s;
  EXPECT_EQ(FormatLogTime(sys_days(year(2026) / 3 / 7) + hours(12)).find('.'), std::string::npos);
}

TEST(Logger, TimeAtUTCCarriesANumericOffset) {
  using namespace std::chrono;
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  // Puts TZ back when the test is left; had tells an unset variable from an empty one.
  struct Restore {
    bool had;
    std::string tz;
    ~Restore() {
      if (had) setenv("TZ", tz.c_str(), 1);
      else unsetenv("TZ");
      tzset();
    }
  } restore{old != nullptr, saved};
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLogTime(sys_days(year(2026) / 3 / 7) + hours(12) + milliseconds(5)), "2026-03-07T12:00:00.005+00:00");
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  EXPECT_EQ(FormatLogTime(sys_days(year(2026) / 3 / 7) + hours(12)), "2026-03-07T09:00:00-03:00");
}

TEST(Logger, InvalidUTF8AndControlsStayValidJSON) {
  Fixture f;
  f.Make(Level::Info).Info(std::string("a\xff\x01") + "\xe2\x80\xa8");
  ASSERT_EQ(f.out->lines.size(), 1u);
  EXPECT_NE(f.out->lines[0].find("a\xEF\xBF\xBD\\u0001\\u2028"), std::string::npos) << f.out->lines[0];
  EXPECT_TRUE(nlohmann::json::accept(f.out->lines[0]));
}

TEST(MultiWriter, IgnoresFailuresAndReportsFullLength) {
  auto a = std::make_shared<CaptureWriter>();
  // The failing writer stands first, so the second receives the line only if the loop goes on
  // after a failure.
  auto w = MultiWriter({std::make_shared<FailingWriter>(), a});
  auto r = w->Write("line\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5u);
  EXPECT_EQ(a->lines, std::vector<std::string>{"line\n"});
}

TEST(NoopAuditLogger, StandsInForTheAuditWriter) {
  NoopAuditLogger noop;
  ports::AuditLogger& audit = noop;
  audit.Log(core::Context::Background(), ports::AuditEntry{.CodPedido = "1", .Plataforma = "IF"});
}

}  // namespace
}  // namespace quintaro::logging
