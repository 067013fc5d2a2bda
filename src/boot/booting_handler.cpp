/*
 * Builds a stand-alone handler that needs neither database nor router, so the port can answer
 * while both are still being prepared.
 */
#include "boot/booting_handler.hpp"

#include "adapters/httpapi/new_router.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace quintaro::boot {

httpapi::Handler bootingHandler(std::string db_host, std::function<std::string()> stage,
                                httpapi::OriginPredicate origin_allowed) {
  // The arguments are moved into the closure because it outlives this call.
  return [db_host = std::move(db_host), stage = std::move(stage), origin_allowed = std::move(origin_allowed)](
             httpapi::ResponseWriter& w, httpapi::Request& r) {
    // Without an Origin header or a predicate, no CORS header is sent; this comes before the path
    // check so that it covers both answers.
    if (auto origin = r.headers.Get("Origin"); origin && origin_allowed && origin_allowed(*origin)) {
      w.Header().Set("Access-Control-Allow-Origin", *origin);
    }
    w.Header().Set("Content-Type", "application/json");
    if (r.path == "/health") {
      // `stage` is called for each health request, so the answer follows the boot.
      core::Json body{{"boot_stage", stage()},
                      {"mysql_connected", false},
                      {"mysql_host", db_host},
                      {"service", std::string(httpapi::kServiceName)},
                      {"status", "booting"},
                      {"time", core::FormatRFC3339(core::RealClock().Now())}};
      w.WriteHeader(200);
      w.Write(core::WriteJSON(body, core::JsonWriteOptions{.indent = "", .escape_html = true, .trailing_newline = true}));
      return;
    }
    w.WriteHeader(503);
    w.Write(R"({"error":"inicializando"})");
  };
}

}  // namespace quintaro::boot
