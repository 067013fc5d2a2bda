#pragma once
// Template bodies of runtimes.hpp.
#include <mutex>
#include <set>

#include "logging/logger.hpp"

namespace quintaro::boot {

template <class Cfg, class Row>
platformruntime::Loader<Cfg> FallbackLoader(
    std::shared_ptr<mysql::Executor> db, std::string family, bool with_platform,
    std::function<core::Result<std::vector<Row>>(const core::Context&, mysql::Executor&, std::string_view, const Cfg&)>
        read) {
  struct Seen {
    std::mutex mu;
    std::set<std::string, std::less<>> codes;
    // True the first time a code is read.
    bool First(std::string_view code) {
      std::lock_guard lk(mu);
      return codes.insert(std::string(code)).second;
    }
  };
  auto seen = std::make_shared<Seen>();
  return [db = std::move(db), family = std::move(family), with_platform, read = std::move(read), seen](
             const core::Context& ctx, std::string_view code,
             const Cfg& base) -> core::Result<std::vector<platformruntime::AccountCfg<Cfg>>> {
    using Out = std::vector<platformruntime::AccountCfg<Cfg>>;
    const bool first = seen->First(code);
    if (!db) return Out{{"default", base}};
    auto rows = read(ctx, *db, code, base);
    if (!rows) {
      // A later failure keeps the live accounts: replacing them by "default" on the environment's
      // settings would stop every stored store over a passing database error.
      if (!first) return std::unexpected(rows.error());
      auto log = logging::WithComponent("boot");
      const std::string msg = family + ": carregar contas — usando conta default";
      if (with_platform) {
        log.Warn(msg, {{"platform", code}, {"err", rows.error()}});
      } else {
        log.Warn(msg, {{"err", rows.error()}});
      }
      return Out{{"default", base}};
    }
    Out out;
    out.reserve(rows->size());
    for (auto& r : *rows) out.push_back({std::move(r.IDConta), std::move(r.Cfg)});
    return out;
  };
}

}  // namespace quintaro::boot
