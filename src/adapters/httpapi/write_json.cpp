/*
 * Sends JSON answers through a ResponseWriter. Both writeJSON overloads share one template,
 * writeError builds on writeJSON, and writeJSONText skips the encoder for text that is already
 * JSON.
 */
#include "adapters/httpapi/write_json.hpp"

#include <exception>

namespace quintaro::httpapi {

namespace {

template <class J>
void WriteAny(ResponseWriter& w, int status, const J& value) {
  w.Header().Set("Content-Type", "application/json");
  // The status goes out before encoding starts, so an encoding failure can no longer change it.
  w.WriteHeader(status);
  std::string body;
  try {
    body = core::WriteJSON(value, core::JsonWriteOptions{.indent = "", .escape_html = true, .trailing_newline = true});
  } catch (const std::exception&) {
    return;  // the status stands; the body stays empty
  }
  w.Write(body);
}

}  // namespace

void writeJSON(ResponseWriter& w, int status, const core::Json& value) { WriteAny(w, status, value); }
void writeJSON(ResponseWriter& w, int status, const core::OrderedJson& value) { WriteAny(w, status, value); }

void writeJSONText(ResponseWriter& w, int status, std::string_view json) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(json);
  // Matches the trailing line feed that the encoder adds in WriteAny.
  w.Write("\n");
}

void writeError(ResponseWriter& w, int status, std::string_view text) {
  writeJSON(w, status, core::Json{{"error", std::string(text)}});
}

}  // namespace quintaro::httpapi
