#pragma once
// JSON as this system writes and reads it.
//
// Writing: nlohmann::json (std::map) gives objects with sorted keys, nlohmann::ordered_json gives
// records in field order. WriteJSON escapes '<', '>', '&', U+2028 and U+2029 (so a document can be
// embedded in HTML and JavaScript), writes integral doubles without ".0", and replaces invalid UTF-8
// with "\ufffd" instead of throwing.
//
// Reading: ParseJSON never throws; the Get* readers are strict about types (a string where a number
// is expected is an error), treat null and a missing member alike (nullopt), and ignore members
// nobody asked for.
//
// RawJSON keeps a document as it came: member order, the text of every number ("12.50" stays
// 12.50) and the text of every string, so a marketplace document can be re-indented or wrapped
// without changing a byte of its values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quintaro::core {

using Json = nlohmann::json;                // objects keep keys sorted
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion (field) order

struct JsonWriteOptions {
  // Empty: compact. Otherwise every nesting level is indented by this text ("  ", "    ", "\t")
  // and a blank follows each ':'.
  std::string indent;
  // '<', '>' and '&' as \u003c \u003e \u0026. U+2028/U+2029 are always escaped.
  bool escape_html = true;
  // One '\n' after the value, as a streaming encoder writes it.
  bool trailing_newline = false;
};

std::string WriteJSON(const Json& value, const JsonWriteOptions& opts = {});
std::string WriteJSON(const OrderedJson& value, const JsonWriteOptions& opts = {});

// A JSON string literal (with the quotes) for `s`, escaped as WriteJSON does.
std::string QuoteJSON(std::string_view s, bool escape_html = true);

// A number as this system writes it: shortest round-trip text, integral values without ".0",
// exponent form only below 1e-6 or from 1e21 on ("1e-7", "1e+21"). NaN and infinities: "null".
std::string FormatJSONNumber(double v);

// Parses one JSON document (surrounding white space allowed). Invalid UTF-8 inside strings
// becomes U+FFFD; errors read like "invalid character 'x' looking for beginning of value" or
// "unexpected end of JSON input". Duplicate keys: the last one wins.
Result<Json> ParseJSON(std::string_view text);
Result<OrderedJson> ParseOrderedJSON(std::string_view text);

// ---- Strict typed readers ---------------------------------------------------------------------
// `obj` must be an object (else error). A missing member or null gives nullopt / nullptr; a member
// of another JSON type gives an error naming the member.
template <class J>
Result<std::optional<std::string>> GetString(const J& obj, std::string_view key);
// Only integral JSON numbers within int64 (3600.5, 1e3 and "12" are errors).
template <class J>
Result<std::optional<std::int64_t>> GetInt(const J& obj, std::string_view key);
// Any JSON number.
template <class J>
Result<std::optional<double>> GetDouble(const J& obj, std::string_view key);
template <class J>
Result<std::optional<bool>> GetBool(const J& obj, std::string_view key);
// The member itself, or nullptr when missing/null; points into `obj`.
template <class J>
Result<const J*> GetObject(const J& obj, std::string_view key);
template <class J>
Result<const J*> GetArray(const J& obj, std::string_view key);

// The same rules for a value already in hand (array items): `what` names it in errors.
template <class J>
Result<std::optional<std::string>> AsString(const J& v, std::string_view what);
template <class J>
Result<std::optional<std::int64_t>> AsInt(const J& v, std::string_view what);
template <class J>
Result<std::optional<double>> AsDouble(const J& v, std::string_view what);
template <class J>
Result<std::optional<bool>> AsBool(const J& v, std::string_view what);

// ---- Raw-number tree ----------------------------------------------------------------------------
struct RawMember;

class RawJSON {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  RawJSON() = default;  // null
  RawJSON(const RawJSON&);
  RawJSON(RawJSON&&) noexcept;
  RawJSON& operator=(const RawJSON&);
  RawJSON& operator=(RawJSON&&) noexcept;
  ~RawJSON();
  static RawJSON Null();
  static RawJSON Bool(bool b);
  // `text` must be a valid JSON number literal; it is kept as given.
  static RawJSON Number(std::string text);
  // From a decoded (UTF-8) value; stored as the escaped literal WriteJSON would produce.
  static RawJSON String(std::string_view value);
  static RawJSON Array();
  static RawJSON Object();

  // Parses one document; errors as ParseJSON. Strings and numbers keep their source text.
  static Result<RawJSON> Parse(std::string_view text);
  // Parses the first value of `text` and ignores whatever follows it, as a streaming decoder does.
  static Result<RawJSON> ParseFirst(std::string_view text);

  Kind kind() const { return kind_; }
  bool IsObject() const { return kind_ == Kind::kObject; }
  bool IsArray() const { return kind_ == Kind::kArray; }

  bool bool_value() const { return bool_; }
  // Numbers: their literal ("12.50"); strings: the literal with its quotes and escapes as found.
  const std::string& text() const { return text_; }
  // Strings: the decoded value (escapes resolved, invalid UTF-8 as U+FFFD); others: empty.
  std::string StringValue() const;

  std::vector<RawJSON>& items() { return items_; }
  const std::vector<RawJSON>& items() const { return items_; }
  std::vector<RawMember>& members() { return members_; }
  const std::vector<RawMember>& members() const { return members_; }

  // The first member with this (decoded) key, or nullptr.
  const RawJSON* Find(std::string_view key) const;
  // Adds or replaces `key` and moves it to the front; the other members keep their order.
  void PutFirst(std::string_view key, RawJSON value);
  void Append(RawJSON item);                       // arrays
  void Put(std::string_view key, RawJSON value);   // objects: replace in place or append

  // Compact text; with escape_html '<', '>', '&' inside strings (and keys) become \u003c \u003e
  // \u0026. Number and string texts are otherwise kept byte for byte.
  std::string Compact(bool escape_html = false) const;
  // Indented text: one level per `indent`, "key": value, empty containers as {} and [].
  std::string Indent(std::string_view indent = "    ", bool escape_html = false) const;
  // Compact text as a map-based encoder writes the decoded document: object keys in ascending
  // byte order (a repeated key keeps its last value), strings re-encoded from their decoded
  // value as WriteJSON does, numbers still as their literal.
  std::string CanonicalCompact() const;

 private:
  void Write(std::string& out, std::string_view indent, int depth, bool escape_html) const;
  void WriteCanonical(std::string& out) const;

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<RawJSON> items_;
  std::vector<RawMember> members_;

  friend class RawParser;
};

struct RawMember {
  std::string key;      // decoded
  std::string raw_key;  // the key's literal as found (with quotes)
  RawJSON value;
};

// Defined here, where RawMember is complete: clang builds the member vectors' destructor as soon as
// it meets a constructor call.
inline RawJSON RawJSON::Null() { return RawJSON(); }

// ---- template implementations -------------------------------------------------------------------
namespace json_detail {
template <class J>
const char* TypeName(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "number";
    default: return "value";
  }
}
template <class J>
std::unexpected<Error> TypeError(const J& v, std::string_view what, std::string_view want) {
  return Fail("json: cannot unmarshal {} into {} of type {}", TypeName(v), what, want);
}
template <class J>
Result<const J*> Member(const J& obj, std::string_view key) {
  if (!obj.is_object()) return Fail("json: cannot read member \"{}\" of {}", key, TypeName(obj));
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return static_cast<const J*>(nullptr);
  return &*it;
}
inline std::string MemberName(std::string_view key) { return fmt::format("member \"{}\"", key); }
}  // namespace json_detail

template <class J>
Result<std::optional<std::string>> AsString(const J& v, std::string_view what) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return json_detail::TypeError(v, what, "string");
  return std::optional<std::string>(v.template get_ref<const std::string&>());
}

template <class J>
Result<std::optional<std::int64_t>> AsInt(const J& v, std::string_view what) {
  if (v.is_null()) return std::optional<std::int64_t>();
  if (v.is_number_integer() && !v.is_number_unsigned()) return std::optional<std::int64_t>(v.template get<std::int64_t>());
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    return Fail("json: cannot unmarshal number {} into {} of type int64", u, what);
  }
  if (v.is_number_float()) {
    return Fail("json: cannot unmarshal number {} into {} of type int64", FormatJSONNumber(v.template get<double>()), what);
  }
  return json_detail::TypeError(v, what, "int64");
}

template <class J>
Result<std::optional<double>> AsDouble(const J& v, std::string_view what) {
  if (v.is_null()) return std::optional<double>();
  if (!v.is_number()) return json_detail::TypeError(v, what, "float64");
  return std::optional<double>(v.template get<double>());
}

template <class J>
Result<std::optional<bool>> AsBool(const J& v, std::string_view what) {
  if (v.is_null()) return std::optional<bool>();
  if (!v.is_boolean()) return json_detail::TypeError(v, what, "bool");
  return std::optional<bool>(v.template get<bool>());
}

template <class J>
Result<std::optional<std::string>> GetString(const J& obj, std::string_view key) {
  auto m = json_detail::Member(obj, key);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<std::string>();
  return AsString(**m, json_detail::MemberName(key));
}

template <class J>
Result<std::optional<std::int64_t>> GetInt(const J& obj, std::string_view key) {
  auto m = json_detail::Member(obj, key);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<std::int64_t>();
  return AsInt(**m, json_detail::MemberName(key));
}

template <class J>
Result<std::optional<double>> GetDouble(const J& obj, std::string_view key) {
  auto m = json_detail::Member(obj, key);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<double>();
  return AsDouble(**m, json_detail::MemberName(key));
}

template <class J>
Result<std::optional<bool>> GetBool(const J& obj, std::string_view key) {
  auto m = json_detail::Member(obj, key);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::optional<bool>();
  return AsBool(**m, json_detail::MemberName(key));
}

template <class J>
Result<const J*> GetObject(const J& obj, std::string_view key) {
  auto m = json_detail::Member(obj, key);
  if (!m || !*m) return m;
  if (!(*m)->is_object()) return json_detail::TypeError(**m, json_detail::MemberName(key), "object");
  return m;
}

template <class J>
Result<const J*> GetArray(const J& obj, std::string_view key) {
  auto m = json_detail::Member(obj, key);
  if (!m || !*m) return m;
  if (!(*m)->is_array()) return json_detail::TypeError(**m, json_detail::MemberName(key), "array");
  return m;
}

}  // namespace quintaro::core
