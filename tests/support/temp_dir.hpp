#pragma once
// A fresh folder under /tmp for one test, removed with everything in it when the object goes away, and
// whole-file helpers. The file helpers throw std::runtime_error on failure, which fails the test with the
// reason.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintaro::testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quintaro-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
// nullopt when the file does not exist or cannot be read.
std::optional<std::string> TryReadFile(const std::filesystem::path& file);
// Creates missing parent folders; replaces the file's content.
void WriteFile(const std::filesystem::path& file, std::string_view content);
// Every regular file under `dir` as paths relative to it, sorted.
std::vector<std::string> ListFiles(const std::filesystem::path& dir);

}  // namespace quintaro::testsupport
