/*
 * Looks up columns in a fetched row and converts their values to C++ types. The Read functions
 * switch on the kind of the value, and the templates in the header build on them, adding range
 * checks and NULL handling. A conversion that would lose a fraction, or that meets NULL, returns
 * an error instead of a default value.
 */
#include "adapters/mysql/row.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace quintaro::mysql {
namespace {

// Folds ASCII letters only, independent of locale; bytes above 127 must match exactly.
bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<unsigned char>(a[i]);
    auto lb = static_cast<unsigned char>(b[i]);
    if (la >= 'A' && la <= 'Z') la = static_cast<unsigned char>(la + 32);
    if (lb >= 'A' && lb <= 'Z') lb = static_cast<unsigned char>(lb + 32);
    if (la != lb) return false;
  }
  return true;
}

// Names the kind of the value, not its content, so column data stays out of this message.
std::unexpected<core::Error> cannot(const Value& v, std::string_view target) {
  return core::Fail("cannot read {} as {}", KindName(v.kind()), target);
}

// The whole text must be a number: "12.00" stops at the dot and gives nullopt, as do empty text
// and overflow. The '+' is dropped by hand because from_chars does not accept one.
std::optional<std::int64_t> parse_int(std::string_view s) {
  std::int64_t out = 0;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

std::optional<double> parse_double(std::string_view s) {
  double out = 0;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

}  // namespace

const std::vector<std::string>& Row::columns() const {
  static const std::vector<std::string> kNone;
  return columns_ ? *columns_ : kNone;
}

// When two columns share a label, the first one wins. The loop is bounded by both lists, so a
// label without a value counts as not found.
const Value* Row::Find(std::string_view column) const {
  if (!columns_) return nullptr;
  for (std::size_t i = 0; i < columns_->size() && i < values_.size(); ++i) {
    if (equal_fold((*columns_)[i], column)) return &values_[i];
  }
  return nullptr;
}

core::Result<std::string> ReadText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kText:
    case Value::Kind::kBlob: return std::string(v.bytes());
    case Value::Kind::kInt: return std::to_string(v.int_value());
    case Value::Kind::kDouble: return fmt::format("{}", v.double_value());
    case Value::Kind::kTime: {
      const auto t = v.time_value();
      // Floor, not truncation, keeps times before 1970 in the right second: half a second before
      // the epoch prints as 1969-12-31T23:59:59Z.
      const auto secs = std::chrono::floor<std::chrono::seconds>(t);
      const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
      std::tm tm{};
      gmtime_r(&tt, &tm);
      return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    case Value::Kind::kNull: break;
  }
  return cannot(v, "text");
}

core::Result<Blob> ReadBlob(const Value& v) {
  // Text and blob bytes are taken unchanged. Other kinds go through their printed form, so NULL
  // fails here with the error of ReadText.
  if (v.kind() == Value::Kind::kText || v.kind() == Value::Kind::kBlob) return Blob{std::string(v.bytes())};
  auto t = ReadText(v);
  if (!t) return std::unexpected(t.error());
  return Blob{std::move(*t)};
}

core::Result<std::int64_t> ReadInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt: return v.int_value();
    case Value::Kind::kDouble: {
      const double d = v.double_value();
      // The bound sits just under 2^63 (about 9.223e18), because casting a larger double to int64
      // is undefined. NaN and infinity fail this test too.
      if (std::trunc(d) == d && std::abs(d) < 9.2e18) return static_cast<std::int64_t>(d);
      return cannot(v, "integer");
    }
    case Value::Kind::kText:
    case Value::Kind::kBlob: {
      // Integer parsing comes first because a double holds whole numbers exactly only up to 2^53;
      // a long id sent as text would otherwise lose its last digits.
      if (auto i = parse_int(v.bytes())) return *i;
      // DECIMAL columns arrive as text ("12.00").
      if (auto d = parse_double(v.bytes()); d && std::trunc(*d) == *d && std::abs(*d) < 9.2e18) {
        return static_cast<std::int64_t>(*d);
      }
      return core::Fail("cannot read text as integer");
    }
    default: break;
  }
  return cannot(v, "integer");
}

core::Result<double> ReadDouble(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt: return static_cast<double>(v.int_value());
    case Value::Kind::kDouble: return v.double_value();
    case Value::Kind::kText:
    case Value::Kind::kBlob:
      if (auto d = parse_double(v.bytes())) return *d;
      return core::Fail("cannot read text as number");
    default: break;
  }
  return cannot(v, "number");
}

core::Result<bool> ReadBool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt: return v.int_value() != 0;
    case Value::Kind::kDouble: return v.double_value() != 0;
    case Value::Kind::kText:
    case Value::Kind::kBlob: {
      const auto s = v.bytes();
      // Text must match one of these spellings exactly, so "2" or "yes" is an error, although the
      // integer 2 reads as true.
      if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
      if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
      return core::Fail("cannot read text as boolean");
    }
    default: break;
  }
  return cannot(v, "boolean");
}

core::Result<Time> ReadTime(const Value& v) {
  if (v.kind() == Value::Kind::kTime) return v.time_value();
  return cannot(v, "time");
}

}  // namespace quintaro::mysql
