#pragma once
// One entry of a marketplace's list of pending orders.
#include <string>

#include <nlohmann/json.hpp>

namespace quintaro::domain {

struct RemoteOrderListItem {
  std::string ExternalID;
  std::string ShortCode;  // "short_code", left out when empty
  std::string RawJSON;    // the order's raw bytes; never serialised

  bool operator==(const RemoteOrderListItem&) const = default;
};

nlohmann::ordered_json ToJSON(const RemoteOrderListItem& item);

}  // namespace quintaro::domain
