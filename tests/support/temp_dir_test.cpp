/*
 * Checks the file helpers inside one TempDir, then that the folder is gone once the object leaves
 * scope.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace quintaro::testsupport {
namespace {

TEST(TempDir, FilesRoundTripAndFolderIsRemoved) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.Path();
    EXPECT_TRUE(kept.string().starts_with("/tmp/quintaro-test-"));
    // The embedded zero byte shows that content is handled by length, not as a C string.
    WriteFile(dir / "a/b/c.txt", std::string("x\0y", 3));
    EXPECT_EQ(ReadFile(dir / "a/b/c.txt"), std::string("x\0y", 3));
    // Shorter than before, so leftover bytes would show if the file were not truncated.
    WriteFile(dir / "a/b/c.txt", "short");
    EXPECT_EQ(ReadFile(dir / "a/b/c.txt"), "short");
    WriteFile(dir / "z.log", "");
    EXPECT_EQ(ListFiles(dir.Path()), (std::vector<std::string>{"a/b/c.txt", "z.log"}));
    EXPECT_FALSE(TryReadFile(dir / "missing"));
    EXPECT_THROW(ReadFile(dir / "missing"), std::runtime_error);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace quintaro::testsupport
