#include "logging/daily_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/files.hpp"
#include "logging/housekeeping.hpp"

namespace quintaro::logging {

namespace fs = std::filesystem;

std::string LocalDay(core::SysTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

core::Result<std::shared_ptr<DailyFileWriter>> DailyFileWriter::New(const std::string& dir, const core::Clock& clock) {
  // Log lines name orders and carry marketplace answers: the folders made here, like the files, are the
  // program user's alone. A folder that already existed keeps the mode its owner gave it.
  if (auto made = core::MakeDirs(dir, core::kPrivateDirMode); !made) {
    return core::Fail("logging: create log dir \"{}\": {}", dir, made.error().message());
  }
  std::shared_ptr<DailyFileWriter> w(new DailyFileWriter(dir, clock));
  std::lock_guard lk(w->mu_);
  if (auto r = w->ChangeDay(LocalDay(clock.Now())); !r) return std::unexpected(r.error());
  return w;
}

DailyFileWriter::~DailyFileWriter() {
  {
    std::lock_guard lk(task_mu_);
    if (task_.joinable()) task_.join();
  }
  if (fd_ >= 0) ::close(fd_);
}

core::Result<void> DailyFileWriter::ChangeDay(const std::string& day) {
  std::string path = (fs::path(dir_) / DayFileName(day)).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, core::kPrivateFileMode);
  if (fd < 0) return core::Fail("logging: open \"{}\": {}", path, std::strerror(errno));
  // Also a day file an earlier version left readable by others.
  ::fchmod(fd, core::kPrivateFileMode);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day;
  StartHousekeeping(day);
  return {};
}

void DailyFileWriter::StartHousekeeping(const std::string& day) {
  bool expected = false;
  // A run already in progress wins; this request is dropped, not queued.
  if (!housekeeping_.compare_exchange_strong(expected, true)) return;
  std::lock_guard lk(task_mu_);
  if (task_.joinable()) task_.join();  // the previous run has cleared the flag: it is ending
  task_ = std::jthread([this, day] {
    struct Clear {
      std::atomic<bool>& f;
      ~Clear() { f.store(false); }
    } clear{housekeeping_};
    RunHousekeeping(dir_, day, [this] { return Day(); });
  });
}

core::Result<std::size_t> DailyFileWriter::Write(std::string_view chunk) {
  std::lock_guard lk(mu_);
  if (closed_) return core::Fail("logging: write after close");
  std::string today = LocalDay(clock_.Now());
  if (today != day_) {
    if (auto r = ChangeDay(today); !r && fd_ < 0) return std::unexpected(r.error());
  }
  std::size_t done = 0;
  while (done < chunk.size()) {
    ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail("logging: write: {}", std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd_);
  return done;
}

core::Result<void> DailyFileWriter::Close() {
  std::lock_guard lk(mu_);
  if (closed_) return {};
  closed_ = true;
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return core::Fail("logging: close: {}", std::strerror(errno));
  return {};
}

std::string DailyFileWriter::Day() const {
  std::lock_guard lk(mu_);
  return day_;
}

void DailyFileWriter::WaitHousekeeping() {
  std::lock_guard lk(task_mu_);
  if (task_.joinable()) task_.join();
}

}  // namespace quintaro::logging
