#pragma once
// Messages to every connected operator interface. Connectors, loops and the updater push through
// this; the WebSocket hub implements it. A push never waits.
#include "core/json.hpp"

namespace quintaro::ports {

class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  virtual void BroadcastJSON(const core::Json& value) = 0;
};

}  // namespace quintaro::ports
