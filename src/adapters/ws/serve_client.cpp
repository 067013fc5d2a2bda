/*
 * Registers a fresh client before starting its connection, so the reader's unregistration can only
 * follow it.
 */
#include "adapters/ws/session.hpp"
#include "core/uuid.hpp"

namespace quintaro::ws {

void ServeClient(const std::shared_ptr<Hub>& hub, std::unique_ptr<Conn> conn) {
  auto client = std::make_shared<Client>(core::NewUUIDv4().String());
  hub->Register(client);
  conn->Start(std::move(client), hub);
}

}  // namespace quintaro::ws
