/*
 * Keeps a log folder small by listing it once and then deciding, entry by entry, whether to
 * delete, compress or leave. ParseLogFileName is the gate: a name it rejects is left alone, apart
 * from unfinished archives. CompressDayFile builds the archive beside the log, and RunHousekeeping
 * deletes the log only after that succeeded, so a failure on the way keeps the lines.
 */
#include "logging/housekeeping.hpp"

#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace quintaro::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "quintaro-";
// A day file and the 13 days before it are kept.
constexpr int kKeepDaysBefore = 13;

// Accepts the exact YYYY-MM-DD shape and then asks the calendar. "2026-3-07" fails on its length
// of nine, while "2026-02-30" has the right shape but fails ok().
std::optional<std::chrono::year_month_day> ParseDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                  std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The zero padding matters: it makes comparing two days as text the same as comparing them as
// dates.
std::string FormatDay(std::chrono::year_month_day ymd) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Must be called before zip_discard, as the message is read from the archive handle.
core::Error ZipError(std::string_view what, zip_t* za) {
  return core::Error(fmt::format("{}: {}", what, za ? zip_strerror(za) : "zip"));
}

}  // namespace

std::string DayFileName(std::string_view day) { return fmt::format("quintaro-{}.log", day); }

std::optional<LogFileName> ParseLogFileName(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  bool compressed;
  if (EndsWith(rest, ".log")) compressed = false;
  else if (EndsWith(rest, ".zip")) compressed = true;
  else return std::nullopt;
  // Both suffixes are four characters long, so "2026-03-07.log" and "2026-03-07.zip" both leave
  // "2026-03-07".
  std::string_view day = rest.substr(0, rest.size() - 4);
  if (!ParseDay(day)) return std::nullopt;
  return LogFileName{std::string(day), compressed};
}

core::Result<void> CompressDayFile(const std::string& path) {
  std::string target = path;
  if (EndsWith(target, ".log")) target.resize(target.size() - 4);
  target += ".zip";
  // For "quintaro-2026-03-07.log" this gives "quintaro-2026-03-07.zip.tmp", the ending by which
  // RunHousekeeping knows an unfinished archive.
  std::string tmp = target + ".tmp";

  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Fail("open {}: {}", path, std::strerror(errno));
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::Fail("read {}: {}", path, std::strerror(errno));
  in.close();

  int zerr = 0;
  zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    core::Error err(fmt::format("create {}: {}", tmp, zip_error_strerror(&e)));
    zip_error_fini(&e);
    return std::unexpected(err);
  }
  // The buffer outlives the archive: libzip reads it only at zip_close.
  zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  // Errors are collected here so that every failure after the archive was opened goes through the
  // same cleanup below.
  std::optional<core::Error> failure;
  if (!src) {
    failure = ZipError("zip source", za);
  } else {
    std::string entry = fs::path(path).filename().string();
    zip_int64_t idx = zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // libzip takes over the source only when the add succeeds; after a failure it still belongs
      // to this function.
      zip_source_free(src);
      failure = ZipError("zip add", za);
    } else if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0 ||
               zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), 0, 0, 0) != 0) {
      failure = ZipError("zip entry", za);
    }
  }
  // The archive is written at this point. A successful close frees the handle, but a failed one
  // leaves it open, which is why the cleanup can still discard it.
  if (!failure && zip_close(za) != 0) failure = ZipError("zip close", za);
  if (failure) {
    zip_discard(za);
    std::error_code ec;
    fs::remove(tmp, ec);
    return std::unexpected(*failure);
  }
  std::error_code ec;
  // libzip gives a new archive the umask's mode; it holds the day's log lines.
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, ec);
  // Both names are in the same folder, so the rename replaces an existing archive in one step and
  // nobody sees half of one.
  fs::rename(tmp, target, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return core::Fail("rename {}: {}", tmp, ec.message());
  }
  return {};
}

void RunHousekeeping(const std::string& dir, std::string_view day,
                     const std::function<std::string()>& live_day) {
  auto ymd = ParseDay(day);
  // Without a valid day there is no cut-off, so the run ends before it touches a file.
  if (!ymd) return;
  // Going through sys_days lets the subtraction cross months and years: 2026-03-21 gives
  // 2026-03-08, and 2026-03-05 gives 2026-02-20.
  std::string cutoff = FormatDay(std::chrono::year_month_day(std::chrono::sys_days(*ymd) -
                                                             std::chrono::days(kKeepDaysBefore)));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // The listing is finished before work starts, because the loop below adds and removes files in
  // the same folder.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  const std::string live = live_day ? live_day() : std::string(day);
  for (const auto& e : entries) {
    std::error_code dec;
    if (e.is_directory(dec)) continue;
    std::string name = e.path().filename().string();
    std::string path = e.path().string();
    // Archives this run builds are not in the list, so a name matched here was there before the
    // run began.
    if (name.starts_with(kPrefix) && EndsWith(name, ".zip.tmp")) {
      fs::remove(e.path(), dec);
      continue;
    }
    auto lf = ParseLogFileName(name);
    if (!lf || lf->day == day || lf->day == live) continue;
    // Strictly less, so a file dated on the cut-off itself is kept.
    if (lf->day < cutoff) {
      fs::remove(e.path(), dec);
      continue;
    }
    if (lf->compressed) continue;
    // When compression fails the plain log stays, and a later run finds it again.
    if (CompressDayFile(path)) fs::remove(e.path(), dec);
  }
}

}  // namespace quintaro::logging
