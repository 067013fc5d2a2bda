#pragma once
// What connectors, the order loops and the updater need of the WebSocket hub: one JSON object
// queued for every connected interface client, never waiting.
#include "core/json.hpp"

namespace quintaro::ports {

class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  virtual void BroadcastJSON(const core::Json& value) = 0;
};

}  // namespace quintaro::ports
