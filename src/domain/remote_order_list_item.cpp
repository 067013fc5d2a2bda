/*
 * Writes a pending-order entry as JSON, with the external id present even when empty and the raw
 * document left out.
 */
#include "domain/remote_order_list_item.hpp"

namespace quintaro::domain {

nlohmann::ordered_json ToJSON(const RemoteOrderListItem& item) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["external_id"] = item.ExternalID;
  if (!item.ShortCode.empty()) j["short_code"] = item.ShortCode;
  return j;
}

}  // namespace quintaro::domain
