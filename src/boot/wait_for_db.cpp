/*
 * Holds the retry warning outside the header's template, which therefore needs no logger include.
 */
#include "boot/wait_for_db.hpp"

#include "logging/logger.hpp"

namespace quintaro::boot {

void logDBUnavailable(const core::Error& err) {
  logging::WithComponent("boot").Warn("mysql indisponível — nova tentativa em 5s",
                                      {{"err", err}, {"code", "DB_UNAVAILABLE"}});
}

}  // namespace quintaro::boot
