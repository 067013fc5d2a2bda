#pragma once
// Whole-file writes and folder creation with modes set explicitly. Files holding orders, customers' data or
// secrets (raw orders, logs, token caches, written .env files) are the user's alone: 0600 in 0700 folders,
// whatever umask the program was started with.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::core {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirMode = 0700;

struct WriteFileOptions {
  // The file's exact mode; the umask plays no part.
  unsigned mode = kPrivateFileMode;
  // Flush the content to the disk before the rename, for files a crash must not leave empty.
  bool sync = false;
};

// Writes `data` under a unique temporary name beside `path`, then renames it over `path`: a reader sees
// the old file or the new one whole, never a part, and two writers of the same path never share a
// temporary. Nothing is left behind on failure. Errors name the path.
Result<void> WriteFileAtomically(const std::string& path, std::string_view data, WriteFileOptions opts = {});

// Makes `dir` and its missing parents, each folder it creates with `mode` exactly. A folder that already
// exists keeps the mode its owner gave it (the operator may point the program at a shared one).
Result<void> MakeDirs(const std::string& dir, unsigned mode = kPrivateDirMode);

}  // namespace quintaro::core
