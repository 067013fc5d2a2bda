#pragma once
// The values that travel between the store code and the database: bound as statement arguments
// and read back from result rows. No MariaDB header leaks from here.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/time.hpp"

namespace quintaro::mysql {

// Instants read from and written to DATETIME columns. The connection's zone ("loc" of the
// connection string) turns them into wall-clock time and back. The zero instant (Time{}) stands for
// the zero date-time '0000-00-00 00:00:00' both ways.
using Time = core::SysTime;

// Bytes that must reach the column unchanged (Windows-1252 text, raw documents): bound as BLOB,
// so the server applies no character-set conversion.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

class Value {
 public:
  enum class Kind { kNull, kInt, kDouble, kText, kBlob, kTime };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : data_(static_cast<std::int64_t>(b ? 1 : 0)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Value(T v) : data_(static_cast<std::int64_t>(v)) {}
  Value(double d) : data_(d) {}
  Value(float d) : data_(static_cast<double>(d)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s == nullptr ? "" : s)) {}
  Value(Blob b) : data_(std::move(b)) {}
  Value(Time t) : data_(t) {}
  template <class T>
    requires std::is_constructible_v<Value, const T&>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return data_.index() == 0; }

  // Accessors for the kind at hand; calling one for another kind is a programming error.
  std::int64_t int_value() const { return std::get<std::int64_t>(data_); }
  double double_value() const { return std::get<double>(data_); }
  // Text or blob bytes.
  std::string_view bytes() const;
  Time time_value() const { return std::get<Time>(data_); }

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string, Blob, Time> data_;
};

// Short description for error texts: the kind only, never the value (values may be secrets).
std::string_view KindName(Value::Kind k);

}  // namespace quintaro::mysql
