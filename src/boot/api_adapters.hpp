#pragma once
// The backend's objects as the local API's interfaces see them.
#include <memory>
#include <string_view>

#include "adapters/httpapi/deps.hpp"

namespace quintaro::mysql {
class Pool;
}
namespace quintaro::app {
class Replayer;
class Updater;
}  // namespace quintaro::app
namespace quintaro::ifood {
class Client;
}
namespace quintaro::ifoodruntime {
class Manager;
}

namespace quintaro::boot {

std::shared_ptr<httpapi::Database> NewAPIDatabase(std::shared_ptr<mysql::Pool> pool);
std::shared_ptr<httpapi::RawOrderReplayer> NewAPIReplayer(std::shared_ptr<app::Replayer> r);
std::shared_ptr<httpapi::UpdateControl> NewAPIUpdater(std::shared_ptr<app::Updater> u);

// nullptr for a null client.
std::shared_ptr<httpapi::IFoodAccountClient> NewAPIIFoodClient(std::shared_ptr<ifood::Client> c);
// The client a route was given, when it came from NewAPIIFoodClient; nullptr otherwise.
std::shared_ptr<ifood::Client> NativeIFoodClient(httpapi::IFoodAccountClient& c);

// The runtime's default client and the client of a live account ("" is "default").
struct APIIFoodClients {
  std::function<std::shared_ptr<httpapi::IFoodAccountClient>()> byDefault;
  std::function<std::shared_ptr<httpapi::IFoodAccountClient>(std::string_view idconta)> byConta;
};
APIIFoodClients NewAPIIFoodClients(std::shared_ptr<ifoodruntime::Manager> rt);

}  // namespace quintaro::boot
