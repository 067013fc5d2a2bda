/*
 * Checks the archive's text helpers directly, then runs SaveOrder against a temporary folder, a
 * fake clock and a saver that records its arguments. Results are read back from three places: the
 * recorded rows, the files on disk and the captured log. The saver in the main test fails on
 * purpose, which shows that the file is still written when the row is not.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "logging/json_handler.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "logging/logger.hpp"
#include "support/captured_log.hpp"
#include "support/captured_log_writer.hpp"
#include "support/temp_dir.hpp"

namespace quintaro::jsonarchive {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::LogCapture;

// Owns its strings because the saver receives views, which need not outlive the call.
struct SavedRow {
  std::string platform, order_id, doc;
};

TEST(InjectAndFormat, Forms) {
  EXPECT_EQ(injectAndFormat(R"({"id":"x","total":12.50})", "IF"),
            "{\n    \"delivery-platform\": \"IF\",\n    \"id\": \"x\",\n    \"total\": 12.50\n}");
  // Takes the branch without a comma after the new member.
  EXPECT_EQ(injectAndFormat("{}", "IF"), "{\n    \"delivery-platform\": \"IF\"\n}");
  EXPECT_EQ(injectAndFormat("[]", "AF"), "{\n    \"delivery-platform\": \"AF\",\n    \"data\": []\n}");
  EXPECT_EQ(injectAndFormat(R"([{"n":"a<b&c>"}])", "AF"),
            "{\n    \"delivery-platform\": \"AF\",\n    \"data\": [\n        {\n            \"n\": "
            "\"a\\u003cb\\u0026c\\u003e\"\n        }\n    ]\n}");
  // Objects keep their text: no HTML escaping, member order as received.
  EXPECT_EQ(injectAndFormat(R"({"b":"<x>","a":1})", "DM"),
            "{\n    \"delivery-platform\": \"DM\",\n    \"b\": \"<x>\",\n    \"a\": 1\n}");
  // Covers text that is not JSON, scalars and a cut-off object; none can take an extra member, so
  // each must come back unchanged.
  for (const char* same : {"<html>erro</html>", "\"texto\"", "42", "null", "{\"a\":"}) {
    EXPECT_EQ(injectAndFormat(same, "IF"), same);
  }
}

TEST(Sanitize, PlatformAndFileName) {
  EXPECT_EQ(sanitizePlatform(" od-mcai "), "ODMCAI");
  EXPECT_EQ(sanitizePlatform("cardápio"), "CARDPIO");
  EXPECT_EQ(sanitizePlatform("   "), "");
  EXPECT_EQ(sanitizeFilename(" a/b:c "), "a_b_c");
  // Seven forbidden characters give seven underscores: replacements are neither merged nor
  // dropped.
  EXPECT_EQ(sanitizeFilename(R"(\*?"<>|)"), "_______");
  EXPECT_EQ(sanitizeFilename(std::string(300, 'x')).size(), 200u);
}

TEST(SaveOrder, WritesFileAndRowIndependently) {
  // The most open umask: the files' modes must not come from it.
  struct OpenUmask {
    // The umask belongs to the whole process, so the destructor puts the old one back even when an
    // ASSERT leaves the test early.
    mode_t old = ::umask(0);
    ~OpenUmask() { ::umask(old); }
  } open_umask;
  LogCapture cap;
  testsupport::TempDir dir;
  // Noon in the middle of the month keeps the folder in March whatever the local time zone.
  core::FakeClock clock(core::FromCivil(core::CivilTime{.year = 2026, .month = 3, .day = 15, .hour = 12}));
  // The archive keeps a reference to the clock, so the clock is declared first and outlives it.
  Archive a(clock);
  std::mutex mu;
  std::vector<SavedRow> rows;
  a.Configure("  " + dir.Str() + "  ");
  a.ConfigureDB([&](const core::Context& ctx, std::string_view p, std::string_view id, std::string_view doc) {
    // The saver must be given a context with a time limit.
    EXPECT_TRUE(ctx.Deadline().has_value());
    std::lock_guard lk(mu);
    rows.push_back({std::string(p), std::string(id), std::string(doc)});
    return core::Result<void>(core::Fail("db down"));
  });

  const std::string long_id(300, 'z');
  // One order per case: a platform to upper-case with an id to clean, then an id over the length
  // limit with a body that is not JSON. The three after them each lack a platform, an id or a
  // document.
  a.SaveOrder("if", " a/b:c ", R"({"id":"x"})");
  a.SaveOrder("IF", long_id, "<html>502</html>");
  a.SaveOrder("   ", "1", "{}");  // nothing at all
  a.SaveOrder("IF", "  ", "{}");
  a.SaveOrder("IF", "2", "");

  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].platform, "IF");
  // The row keeps the slash and colon that the file name replaces, and the long id below keeps all
  // 300 bytes.
  EXPECT_EQ(rows[0].order_id, "a/b:c");
  EXPECT_EQ(rows[1].order_id, long_id);
  EXPECT_EQ(rows[1].doc, "<html>502</html>");
  EXPECT_EQ(cap.log.FindAll("JSONARCHIVE_DB_FAIL").size(), 2u);

  auto month = MonthFolder(clock.Now());
  auto first = dir / month / "(IF)a_b_c.txt";
  ASSERT_TRUE(fs::exists(first)) << first;
  EXPECT_EQ(testsupport::ReadFile(first), "{\n    \"delivery-platform\": \"IF\",\n    \"id\": \"x\"\n}");
  // Order documents carry the customer's data: the user's alone, whatever the umask.
  EXPECT_EQ((fs::status(first).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ((fs::status(dir / month).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ(testsupport::ReadFile(dir / month / ("(IF)" + std::string(200, 'z') + ".txt")), "<html>502</html>");
  auto written = cap.log.FindJson([](const nlohmann::json& j) { return j.value("msg", "") == "arquivo gravado"; });
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["component"], "jsonarchive");
  // The logged size is that of the indented content with the added member, not of the document
  // received.
  EXPECT_EQ((*written)["body_bytes"], testsupport::ReadFile(first).size());

  // A new month gets its own folder; the old file stays.
  clock.Advance(24h * 20);
  // A null saver turns the database step off, so the row count checked at the end stays at two.
  // Twenty days after 15 March is 4 April, hence the second folder.
  a.ConfigureDB(nullptr);
  a.SaveOrder("IF", "a/b:c", R"({"id":"y"})");
  EXPECT_NE(MonthFolder(clock.Now()), month);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(dir / MonthFolder(clock.Now()) / "(IF)a_b_c.txt"));
  EXPECT_EQ(rows.size(), 2u);
}

// A regular file stands where the archive needs a directory, so creating the month folder fails.
// SaveOrder returns normally and leaves only the warning.
TEST(SaveOrder, UnwritableFolderIsLoggedOnly) {
  LogCapture cap;
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "blocker", "x");
  Archive a;
  a.Configure((dir / "blocker").string());
  a.SaveOrder("IF", "1", "{}");
  EXPECT_TRUE(cap.log.FindJson("code", "JSONARCHIVE_MKDIR_FAIL"));
}

}  // namespace
}  // namespace quintaro::jsonarchive
