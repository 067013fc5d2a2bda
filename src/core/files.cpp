#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace quintaro::core {

namespace fs = std::filesystem;

Result<void> WriteFileAtomically(const std::string& path, std::string_view data, WriteFileOptions opts) {
  std::string tmp = path + ".tmpXXXXXX";
  // mkostemp makes the file 0600 and its name unique; the wanted mode is set on the descriptor below.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail("write {}: {}", path, std::strerror(errno));
  auto fail = [&](std::string_view what) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail("{} {}: {}", what, path, std::strerror(e));
  };
  if (::fchmod(fd, static_cast<mode_t>(opts.mode)) != 0) return fail("chmod");
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (opts.sync && ::fsync(fd) != 0) return fail("write");
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail("write {}: {}", path, std::strerror(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail("rename {}: {}", path, std::strerror(e));
  }
  return {};
}

Result<void> MakeDirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return Fail("mkdir: empty path");
  // The missing folders, outermost first: each is made with the mode, then set to it exactly (mkdir's mode
  // passes through the umask).
  std::vector<fs::path> missing;
  std::error_code ec;
  fs::path start = fs::path(dir).lexically_normal();
  if (!start.has_filename()) start = start.parent_path();  // "a/b/" names the folder "a/b"
  for (fs::path p = start; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0) {
      if (errno == EEXIST) continue;  // made by another thread meanwhile: it keeps the mode it was given
      return Fail("mkdir {}: {}", dir, std::strerror(errno));
    }
    ::chmod(it->c_str(), static_cast<mode_t>(mode));
  }
  if (!fs::is_directory(dir, ec)) return Fail("mkdir {}: {}", dir, ec ? ec.message() : "not a directory");
  return {};
}

}  // namespace quintaro::core
