#pragma once
// The raw-order archive: every order document a marketplace delivers, stored as received, once as
// a row of the raw-order table (through the database saver) and once as an indented text file per
// order in a folder per month. Best-effort both ways: failures are logged, never returned.
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::jsonarchive {

// Writes one document into the raw-order table (the ERP order store's SaveIFoodPedidoJSON).
using DBSaver = std::function<core::Result<void>(const core::Context& ctx, std::string_view platform,
                                                 std::string_view order_id, std::string_view doc)>;

class Archive {
 public:
  explicit Archive(const core::Clock& clock = core::RealClock()) : clock_(clock) {}

  void Configure(std::string_view folder);  // trimmed; empty writes no files
  void ConfigureDB(DBSaver saver);          // empty: no database row
  void SaveOrder(std::string_view platform, std::string_view order_id, std::string_view doc) const;

 private:
  const core::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::string folder_;
  DBSaver saver_;
};

// The process's archive, set up by start-up and used by every connector.
void Configure(std::string_view folder);
void ConfigureDB(DBSaver saver);
void SaveOrder(std::string_view platform, std::string_view order_id, std::string_view doc);

// Upper case, blanks trimmed, only A-Z and 0-9 kept (" od-mcai " gives "ODMCAI").
std::string sanitizePlatform(std::string_view p);
// Trimmed; \ / : * ? " < > | (and NUL) as '_'; at most 200 bytes.
std::string sanitizeFilename(std::string_view id);
// The file's content: the document indented by four spaces with "delivery-platform" first (arrays
// are wrapped as {"delivery-platform", "data"}); anything else as received.
std::string injectAndFormat(std::string_view doc, std::string_view platform);
// "032026" for March 2026 (local time).
std::string MonthFolder(core::SysTime t);

}  // namespace quintaro::jsonarchive
