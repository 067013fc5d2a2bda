#pragma once
// Pruning and compression of the daily log files: the folder keeps the current day's plain file and
// the compressed files of the 13 days before it; older days go.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::logging {

// "quintaro-2026-03-07.log" for day "2026-03-07".
std::string DayFileName(std::string_view day);

struct LogFileName {
  std::string day;  // YYYY-MM-DD, a valid calendar date
  bool compressed = false;
};
// The day and kind of "quintaro-YYYY-MM-DD.log" / ".zip"; nullopt for any other name.
std::optional<LogFileName> ParseLogFileName(std::string_view name);

// Replaces `path` ("...log") by "...zip" holding it as its one Deflate entry. The archive is built
// in "<zip>.tmp" and renamed over the target only when complete; `path` itself is left in place.
core::Result<void> CompressDayFile(const std::string& path);

// One housekeeping run for `day` (YYYY-MM-DD) over `dir`. Failures are silent: whatever could not be
// handled stays for a later run. `live_day`, asked once the folder has been listed, names the day whose
// file the writer has open at that moment: a run that started before a change of day must leave the new
// day's file alone, or the lines written to it would be lost with it.
void RunHousekeeping(const std::string& dir, std::string_view day,
                     const std::function<std::string()>& live_day = {});

}  // namespace quintaro::logging
