#pragma once
// An ordered list of HTTP header fields with case-insensitive lookup, as the test helpers exchange them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quintaro::testsupport {

class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // The first value of the field, compared without case.
  std::optional<std::string> Get(std::string_view name) const;
  // Every value of the field, in order.
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  // Replaces every field of that name with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }
  bool Empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace quintaro::testsupport
