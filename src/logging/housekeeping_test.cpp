/*
 * Runs the housekeeping code against real files in a temporary folder and checks what is left
 * afterwards. The days are passed in as text, so the results do not depend on the date of the test
 * run. Archives are opened again with libzip to compare their content with the log they came from.
 */
#include "logging/housekeeping.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace quintaro::logging {
namespace {

namespace fs = std::filesystem;

struct TempDir : testsupport::TempDir {
  void Put(const std::string& name, const std::string& body) const { testsupport::WriteFile(*this / name, body); }
  bool Has(const std::string& name) const { return fs::exists(*this / name); }
};

// Returns a marker text instead of the content when the archive cannot be opened or does not hold
// exactly one entry, so the failed comparison shows the reason. The entry name is then left unset.
std::string ReadOnlyEntry(const fs::path& zip_path, std::string* entry_name) {
  int err = 0;
  zip_t* za = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
  if (!za) return "<cannot open>";
  std::string out;
  if (zip_get_num_entries(za, 0) != 1) {
    zip_close(za);
    return "<entries>";
  }
  zip_stat_t st;
  zip_stat_index(za, 0, 0, &st);
  *entry_name = st.name;
  zip_file_t* zf = zip_fopen_index(za, 0, 0);
  // The buffer takes the uncompressed size from the entry's record, which is also the number of
  // bytes asked for in the read.
  out.resize(st.size);
  zip_fread(zf, out.data(), st.size);
  zip_fclose(zf);
  zip_close(za);
  return out;
}

TEST(Housekeeping, ParseLogFileName) {
  struct Case {
    std::string name;
    bool ok;
    std::string day;
    bool compressed;
  };
  // The 29th of February is valid because 2024 is a leap year. The 30th has the right shape but is
  // no date, and "2026-3-07" lacks the padding.
  const Case cases[] = {
      {"quintaro-2026-03-07.log", true, "2026-03-07", false},
      {"quintaro-2024-02-29.zip", true, "2024-02-29", true},
      {"quintaro-2026-02-30.log", false, "", false},
      {"quintaro-2026-3-07.log", false, "", false},
      {"quintaro-latest.log", false, "", false},
      {"other.log", false, "", false},
      {"quintaro-2026-03-07.zip.tmp", false, "", false},
  };
  for (const auto& c : cases) {
    auto r = ParseLogFileName(c.name);
    // ASSERT rather than EXPECT: a mismatch ends the test here, before the result is read.
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(r->day, c.day) << c.name;
      EXPECT_EQ(r->compressed, c.compressed) << c.name;
    }
  }
}

// With 2026-03-21 as the day, the cut-off is 2026-03-08. The files sit on both sides of it, next
// to names the run must not recognise.
TEST(Housekeeping, PrunesCompressesAndLeavesTheRest) {
  TempDir d;
  const std::string old_body = "{\"msg\":\"old\"}\n";
  std::string five_body;
  // A body of many lines makes the later comparison cover a real round trip through compression.
  for (int i = 0; i < 500; ++i) five_body += "{\"msg\":\"linha " + std::to_string(i) + "\"}\n";
  d.Put("quintaro-2026-03-01.log", old_body);   // 20 days before: deleted
  d.Put("quintaro-2026-03-01.zip", "zip");      // compressed and too old: deleted
  d.Put("quintaro-2026-03-16.log", five_body);  // 5 days before: compressed
  d.Put("quintaro-2026-03-08.log", "edge\n");   // exactly the cut-off: kept, compressed
  d.Put("quintaro-2026-03-07.log", "gone\n");   // one day past the cut-off: deleted
  d.Put("quintaro-2026-03-10.zip.tmp", "half");
  d.Put("quintaro-2026-02-30.log", "bad date");
  d.Put("quintaro-latest.log", "x");
  d.Put("other.log", "x");
  d.Put("quintaro-2026-03-21.log", "today\n");
  // A folder whose name parses as a log older than the cut-off. It is empty, so without the
  // directory check the run would delete it.
  fs::create_directory(d.Path() / "quintaro-2026-03-02.log");

  RunHousekeeping(d.Str(), "2026-03-21");

  EXPECT_FALSE(d.Has("quintaro-2026-03-01.log"));
  EXPECT_FALSE(d.Has("quintaro-2026-03-01.zip"));
  EXPECT_FALSE(d.Has("quintaro-2026-03-07.log"));
  EXPECT_FALSE(d.Has("quintaro-2026-03-10.zip.tmp"));
  EXPECT_FALSE(d.Has("quintaro-2026-03-16.log"));
  EXPECT_FALSE(d.Has("quintaro-2026-03-08.log"));
  EXPECT_TRUE(d.Has("quintaro-2026-03-08.zip"));
  ASSERT_TRUE(d.Has("quintaro-2026-03-16.zip"));
  std::string entry;
  EXPECT_EQ(ReadOnlyEntry(d.Path() / "quintaro-2026-03-16.zip", &entry), five_body);
  EXPECT_EQ(entry, "quintaro-2026-03-16.log");
  EXPECT_TRUE(d.Has("quintaro-2026-02-30.log"));
  EXPECT_TRUE(d.Has("quintaro-latest.log"));
  EXPECT_TRUE(d.Has("other.log"));
  EXPECT_TRUE(d.Has("quintaro-2026-03-21.log"));
  // The current day's file must be neither deleted nor compressed, because the writer may still be
  // adding to it.
  EXPECT_FALSE(d.Has("quintaro-2026-03-21.zip"));
  EXPECT_TRUE(fs::is_directory(d.Path() / "quintaro-2026-03-02.log"));
  // Covers the leftover planted above as well as temporary files of the run itself.
  for (const auto& e : fs::directory_iterator(d.Path())) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(Housekeeping, RecompressionReplacesAnOlderArchive) {
  TempDir d;
  // This text is not a zip archive at all, so the test also shows that the old target is replaced
  // without being opened.
  d.Put("quintaro-2026-03-19.zip", "stale");
  d.Put("quintaro-2026-03-19.log", "fresh\n");
  // The result does not depend on the listing order: the old archive is skipped if it comes first
  // and overwritten if it comes second.
  RunHousekeeping(d.Str(), "2026-03-20");
  std::string entry;
  EXPECT_EQ(ReadOnlyEntry(d.Path() / "quintaro-2026-03-19.zip", &entry), "fresh\n");
  EXPECT_FALSE(d.Has("quintaro-2026-03-19.log"));
}

TEST(Housekeeping, ARunForAnEarlierDayLeavesTheLiveFileOfANewDayAlone) {
  // A run started for the 20th is still going when the writer moves on to the 21st.
  TempDir d;
  d.Put("quintaro-2026-03-19.log", "old\n");
  d.Put("quintaro-2026-03-21.log", "live\n");
  d.Put("quintaro-2026-03-22.log", "clock set back\n");
  // The function plays the part of the writer's Day(). Without it only the 20th would be spared,
  // and the file of the 21st would be compressed and removed.
  RunHousekeeping(d.Str(), "2026-03-20", [] { return std::string("2026-03-21"); });
  EXPECT_EQ(testsupport::ReadFile(d / "quintaro-2026-03-21.log"), "live\n");
  EXPECT_FALSE(d.Has("quintaro-2026-03-21.zip"));
  EXPECT_TRUE(d.Has("quintaro-2026-03-19.zip"));
  EXPECT_TRUE(d.Has("quintaro-2026-03-22.zip"));  // a later day that is not the live one still counts as past
}

TEST(Housekeeping, InvalidDayOrMissingFolderDoNothing) {
  TempDir d;
  d.Put("quintaro-2020-01-01.log", "x");
  // Month 13 fails the date check, so even a file from 2020, which a valid 2026 day would prune,
  // has to survive.
  RunHousekeeping(d.Str(), "2026-13-01");
  EXPECT_TRUE(d.Has("quintaro-2020-01-01.log"));
  RunHousekeeping((d.Path() / "missing").string(), "2026-03-20");  // must not throw
}

TEST(Housekeeping, CompressFailureLeavesSourceAndNoTemp) {
  TempDir d;
  // The source was never created, so the call fails on opening it, before an archive is begun.
  auto r = CompressDayFile((d.Path() / "quintaro-2026-03-19.log").string());
  EXPECT_FALSE(r);
  EXPECT_FALSE(d.Has("quintaro-2026-03-19.zip.tmp"));
  EXPECT_FALSE(d.Has("quintaro-2026-03-19.zip"));
}

}  // namespace
}  // namespace quintaro::logging
