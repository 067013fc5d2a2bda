#pragma once
// Result rows, fully read into memory. Columns are found by their label, in any case, as MySQL
// matches them.
//
//   auto rows = pool.Query(ctx, "SELECT COD, NOME, OBS FROM ifoodmovimento WHERE STATUS = ?", "P");
//   if (!rows) return WrapFail("list ifoodmovimento", rows.error());
//   for (const Row& r : *rows) {
//     auto cod = r.Get<std::int64_t>("COD");                 // error when NULL or not a number
//     auto obs = r.Get<std::optional<std::string>>("OBS");   // nullopt for NULL
//   }
//   std::int64_t cod; std::string nome;
//   if (auto s = rows->front().Scan(cod, nome); !s) ...       // by position, like the select list
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "adapters/mysql/value.hpp"
#include "core/error.hpp"

namespace quintaro::mysql {

// Conversions from a column value. Supported targets: std::string, Blob, every integer type, bool,
// double, float, Time, Value, and std::optional of any of them (NULL gives nullopt; a plain target
// fails on NULL). Text is parsed for numbers; numbers are printed for text.
template <class T>
struct ValueReader;

core::Result<std::string> ReadText(const Value& v);
core::Result<Blob> ReadBlob(const Value& v);
core::Result<std::int64_t> ReadInt(const Value& v);
core::Result<double> ReadDouble(const Value& v);
core::Result<bool> ReadBool(const Value& v);
core::Result<Time> ReadTime(const Value& v);

template <>
struct ValueReader<std::string> {
  static core::Result<std::string> Read(const Value& v) { return ReadText(v); }
};
template <>
struct ValueReader<Blob> {
  static core::Result<Blob> Read(const Value& v) { return ReadBlob(v); }
};
template <>
struct ValueReader<bool> {
  static core::Result<bool> Read(const Value& v) { return ReadBool(v); }
};
template <>
struct ValueReader<double> {
  static core::Result<double> Read(const Value& v) { return ReadDouble(v); }
};
template <>
struct ValueReader<float> {
  static core::Result<float> Read(const Value& v) {
    auto d = ReadDouble(v);
    if (!d) return std::unexpected(d.error());
    return static_cast<float>(*d);
  }
};
template <>
struct ValueReader<Time> {
  static core::Result<Time> Read(const Value& v) { return ReadTime(v); }
};
template <>
struct ValueReader<Value> {
  static core::Result<Value> Read(const Value& v) { return v; }
};
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct ValueReader<T> {
  static core::Result<T> Read(const Value& v) {
    auto i = ReadInt(v);
    if (!i) return std::unexpected(i.error());
    if (!std::in_range<T>(*i)) return core::Fail("value {} out of range", *i);
    return static_cast<T>(*i);
  }
};
template <class T>
struct ValueReader<std::optional<T>> {
  static core::Result<std::optional<T>> Read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = ValueReader<T>::Read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
};

class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const;
  const Value& at(std::size_t i) const { return values_.at(i); }
  // The value of the column with this label (any case); nullptr when the result has no such column.
  const Value* Find(std::string_view column) const;

  template <class T>
  core::Result<T> Get(std::string_view column) const {
    const Value* v = Find(column);
    if (v == nullptr) return core::Fail("column {} not in result", column);
    auto r = ValueReader<T>::Read(*v);
    if (!r) return core::WrapFail(fmt::format("column {}", column), r.error());
    return r;
  }

  template <class T>
  core::Result<T> Get(std::size_t index) const {
    if (index >= values_.size()) return core::Fail("column index {} out of range", index);
    auto r = ValueReader<T>::Read(values_[index]);
    if (!r) return core::WrapFail(fmt::format("column {}", index), r.error());
    return r;
  }

  // Reads the first sizeof...(outs) columns in order into the given variables.
  template <class... Ts>
  core::Result<void> Scan(Ts&... outs) const {
    if (sizeof...(Ts) > values_.size()) {
      return core::Fail("scan of {} values from a row of {} columns", sizeof...(Ts), values_.size());
    }
    std::size_t i = 0;
    core::Result<void> status;
    auto one = [&](auto& out) {
      if (!status) return;
      auto r = Get<std::remove_cvref_t<decltype(out)>>(i++);
      if (!r) status = std::unexpected(r.error());
      else out = std::move(*r);
    };
    (one(outs), ...);
    return status;
  }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

using Rows = std::vector<Row>;

}  // namespace quintaro::mysql
