#pragma once
// What the local API answers while the backend starts: "/health" with the boot stage, 503
// {"error":"inicializando"} everywhere else.
#include <functional>
#include <string>

#include "adapters/httpapi/cors.hpp"
#include "adapters/httpapi/http.hpp"

namespace quintaro::boot {

// "starting", "waiting_db", then "starting" again; read on every request without a lock.
class BootStage {
 public:
  void Set(const char* stage) { stage_.store(stage); }
  std::string Get() const { return stage_.load(); }

 private:
  std::atomic<const char*> stage_{"starting"};
};

inline constexpr const char* kStageStarting = "starting";
inline constexpr const char* kStageWaitingDB = "waiting_db";

// An "Origin" is echoed in "Access-Control-Allow-Origin" only when `origin_allowed` accepts it
// (the router's CORS rule), so a foreign page cannot read the booting answers either.
httpapi::Handler bootingHandler(std::string db_host, std::function<std::string()> stage,
                                httpapi::OriginPredicate origin_allowed);

}  // namespace quintaro::boot
