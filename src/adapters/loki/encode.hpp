#pragma once
// The logfmt line a record becomes on the Loki server:
//   level="WARN" component=ws code=WS_BROADCAST_DROP msg="broadcast WebSocket descartado: fila cheia"
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.hpp"

namespace quintaro::loki {

// One attribute ready for encoding.
struct Field {
  std::string Key;
  std::string Value;
};

// level, then the first "component" and "code", then the other fields in order, then msg.
// Fields keyed "msg" and fields with an empty key are left out.
std::string EncodeLine(std::string_view level, const std::vector<Field>& fields, std::string_view msg);

// Text of an attribute value: nothing as "", text as is, booleans "true"/"false", an error's
// message, numbers in decimal.
std::string FormatValue(const logging::Value& v);

// The record's fields (bound attributes, then the call's), with secret values masked.
std::vector<Field> RecordFields(const logging::Record& r);

// Level rank for shedding lines from a full buffer: DEBUG 0, INFO 1, WARN 2, ERROR 3, other 1.
int LevelRank(std::string_view level);

}  // namespace quintaro::loki
