#pragma once
// Everything the replay of archived raw orders calls: the six platforms' order stores together,
// plus the Open Delivery account lookup that only the replay uses. The ERP order store implements
// this one interface and with it all six.
#include <optional>
#include <string>
#include <string_view>

#include "ports/aiqfome_store.hpp"
#include "ports/anotaai_store.hpp"
#include "ports/delivery_direto_store.hpp"
#include "ports/delivery_much_store.hpp"
#include "ports/ifood_store.hpp"
#include "ports/open_delivery_store.hpp"

namespace quintaro::ports {

class ReplayStore : public virtual IFoodStore,
                    public virtual OpenDeliveryStore,
                    public virtual AiqFomeStore,
                    public virtual AnotaAiStore,
                    public virtual DeliveryDiretoStore,
                    public virtual DeliveryMuchStore {
 public:
  // The account id of the first live row of that platform and order id, whatever its account (as
  // stored, possibly empty); nullopt when no row matches.
  virtual core::Result<std::optional<std::string>> ODGetOrderConta(const core::Context& ctx,
                                                                   std::string_view platform,
                                                                   std::string_view order) = 0;
};

}  // namespace quintaro::ports
