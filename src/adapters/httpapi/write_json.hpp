#pragma once
// Every JSON answer of the API: "Content-Type: application/json", the status, then the value with
// '<', '>' and '&' escaped inside strings and one trailing line feed. core::Json gives objects in
// ascending key order (tables), core::OrderedJson in field order (records).
#include <string_view>

#include "adapters/httpapi/http.hpp"
#include "core/json.hpp"

namespace quintaro::httpapi {

void writeJSON(ResponseWriter& w, int status, const core::Json& value);
void writeJSON(ResponseWriter& w, int status, const core::OrderedJson& value);

// A value already encoded as JSON text (escaped as writeJSON escapes), sent as writeJSON sends one.
void writeJSONText(ResponseWriter& w, int status, std::string_view json);

// {"error": text} with the error status.
void writeError(ResponseWriter& w, int status, std::string_view text);

}  // namespace quintaro::httpapi
