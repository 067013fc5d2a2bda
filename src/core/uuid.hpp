#pragma once
// UUIDs: random (version 4) and name-based (version 5, SHA-1), written in the canonical
// lower-case 8-4-4-4-12 form.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::core {

struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // "6ba7b811-9dad-11d1-80b4-00c04fd430c8"
  std::string String() const;
  // The canonical form, either case; also accepts "{...}" and "urn:uuid:" prefixes.
  static Result<UUID> Parse(std::string_view text);

  bool operator==(const UUID&) const = default;
};

extern const UUID kNamespaceDNS;  // 6ba7b810-9dad-11d1-80b4-00c04fd430c8
extern const UUID kNamespaceURL;  // 6ba7b811-9dad-11d1-80b4-00c04fd430c8

// Version 4 from the OpenSSL random generator (aborts if the generator cannot be seeded).
UUID NewUUIDv4();
// Version 5: SHA-1 of the namespace bytes followed by `name`.
UUID NewUUIDv5(const UUID& ns, std::string_view name);

}  // namespace quintaro::core
