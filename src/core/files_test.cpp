/*
 * Runs MakeDirs and WriteFileAtomically on a real temporary folder and reads the outcome back with
 * stat and a folder listing. Each test makes its own TempDir. The first repeats the same steps
 * under several umasks, set and restored by ScopedUmask; the second covers folders that already
 * exist and calls that must fail without leaving anything.
 */
#include "core/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quintaro::core {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A failed stat gives 010000, one above the mask, so it can equal no real mode and the comparison
// fails.
unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 07777 + 1;
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so the destructor puts the old one back even when an
// ASSERT leaves the test early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The modes come out exact whether the umask would have opened them up or shut the owner out.
TEST(Files, ModesDoNotDependOnTheUmask) {
  // 0277 takes write from the owner: a plain 0700 folder would come out 0500 and a 0600 file 0400.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    ScopedUmask um(mask);
    TempDir d;
    const fs::path dir = d / "a" / "b" / "c";
    ASSERT_TRUE(MakeDirs(dir.string() + "/")) << "umask " << mask;
    for (const fs::path& p : {d / "a", d / "a" / "b", dir}) EXPECT_EQ(ModeOf(p), 0700u) << p << " umask " << mask;

    const std::string file = (dir / "pedido.txt").string();
    ASSERT_TRUE(WriteFileAtomically(file, "cliente"));
    EXPECT_EQ(ModeOf(file), 0600u) << "umask " << mask;
    ASSERT_TRUE(WriteFileAtomically(file, "cliente 2", {.mode = 0644, .sync = true}));
    EXPECT_EQ(ModeOf(file), 0644u) << "umask " << mask;
    EXPECT_EQ(testsupport::ReadFile(file), "cliente 2");
    // The whole listing is compared, so a leftover temporary would show.
    EXPECT_EQ(testsupport::ListFiles(dir), std::vector<std::string>{"pedido.txt"});
  }
}

TEST(Files, ExistingFoldersKeepTheirModeAndFailuresLeaveNothing) {
  TempDir d;
  fs::create_directory(d / "shared");
  fs::permissions(d / "shared", fs::perms::owner_all | fs::perms::group_all);
  ASSERT_TRUE(MakeDirs((d / "shared" / "mine").string()));
  EXPECT_EQ(ModeOf(d / "shared"), 0770u);
  EXPECT_EQ(ModeOf(d / "shared" / "mine"), 0700u);

  // A file where a folder should be.
  testsupport::WriteFile(d / "file", "x");
  auto bad = MakeDirs((d / "file" / "sub").string());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("file/sub"), std::string::npos) << bad.error().message();

  // A folder where the file should be: the rename fails and no temporary stays behind.
  fs::create_directory(d / "target");
  auto w = WriteFileAtomically((d / "target").string(), "x");
  ASSERT_FALSE(w);
  // The prefix proves that the failure came at the last step, after the temporary was written.
  EXPECT_TRUE(w.error().message().starts_with("rename ")) << w.error().message();
  EXPECT_EQ(testsupport::ListFiles(d.Path()), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace quintaro::core
