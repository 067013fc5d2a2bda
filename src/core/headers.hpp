#pragma once
// HTTP header fields, shared by the local server, the outgoing client and the test peers: kept in
// arrival order, names compared without regard to ASCII letter case.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintaro::core {

// Equal but for ASCII letter case, as header names and tokens compare.
bool EqualFoldASCII(std::string_view a, std::string_view b);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // The first value of `name`, or nullopt.
  std::optional<std::string> Get(std::string_view name) const;
  // The first value of `name`, or "".
  std::string Value(std::string_view name) const { return Get(name).value_or(std::string()); }
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every field named `name` with one field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace quintaro::core
