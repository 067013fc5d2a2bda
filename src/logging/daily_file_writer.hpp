#pragma once
// One log file per local day ("quintaro-YYYY-MM-DD.log") in a folder. The day changes lazily, on the
// first line written on a new local day; each successful change (and the opening) starts a
// housekeeping run in the background that compresses and prunes the other days.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "logging/writer.hpp"

namespace quintaro::logging {

class DailyFileWriter : public Writer {
 public:
  // Creates the folder (and parents, 0700) and opens today's file (0600). Errors:
  // "logging: create log dir %q: ..." and "logging: open %q: ..." (the file's path).
  // The clock decides the local day; tests pass a fake one.
  static core::Result<std::shared_ptr<DailyFileWriter>> New(const std::string& dir,
                                                            const core::Clock& clock = core::RealClock());
  ~DailyFileWriter() override;
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // Writes the chunk into the current day's file and syncs it to disk. When the new day's file cannot
  // be opened, the chunk goes to the previous day's file and the change is tried again next time.
  core::Result<std::size_t> Write(std::string_view chunk) override;
  // Closes the current file; later writes reopen nothing and fail.
  core::Result<void> Close();

  std::string Day() const;
  // Blocks until no housekeeping run is in progress (tests and shutdown).
  void WaitHousekeeping();

 private:
  DailyFileWriter(std::string dir, const core::Clock& clock) : dir_(std::move(dir)), clock_(clock) {}
  // Under mu_. Opens `day`'s file; on success replaces the current one and starts housekeeping.
  core::Result<void> ChangeDay(const std::string& day);
  void StartHousekeeping(const std::string& day);

  const std::string dir_;
  const core::Clock& clock_;
  mutable std::mutex mu_;
  int fd_ = -1;
  std::string day_;
  bool closed_ = false;
  std::atomic<bool> housekeeping_{false};
  std::mutex task_mu_;
  std::jthread task_;
};

// The local calendar day of `t` as YYYY-MM-DD.
std::string LocalDay(core::SysTime t);

}  // namespace quintaro::logging
