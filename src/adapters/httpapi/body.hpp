#pragma once
// Reading request bodies, shared by every route that takes one.
//
// Two rules: most routes read the FIRST JSON value of the body and ignore whatever follows it (a
// streaming decoder's habit the interface relies on); the account save reads the whole body as
// one account and refuses anything but white space after it. Large documents (settings panels,
// accounts) are read through a 1 MiB cut: a longer body is passed on cut and its reader refuses
// the cut JSON.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "domain/platform_account.hpp"

namespace quintaro::httpapi {

inline constexpr std::size_t kBodyCut = std::size_t{1} << 20;

// The first `limit` bytes of `body`.
std::string_view CutBody(std::string_view body, std::size_t limit = kBodyCut);

// The body's first JSON value; what follows it is not looked at. An empty body, or one whose first
// value is malformed or cut short, is an error.
core::Result<core::Json> DecodeFirstJSON(std::string_view body);

// A text member of a decoded body: "" when absent or null, and none at all in a JSON null body. A
// body that is not an object, or a member of another type, is an error.
core::Result<std::string> TextMember(const core::Json& body, std::string_view key);

// A `{"enabled": bool}` body under the lenient rule: an absent member, an empty object or a JSON
// null give false; another type (of the value or of `enabled`) is an error.
core::Result<bool> DecodeEnabled(std::string_view body);

// The whole body (already cut) as one account: an object of PlatformAccount's members with nothing
// but white space after it. Members it does not name are ignored; absent ones stay empty.
core::Result<domain::PlatformAccount> ParseAccountBody(std::string_view body);

// Whether an account body ParseAccountBody took names at least one of the account's own fields
// (anything but the platform and id, which come from the path, and the read-only has_* flags)
// with a value other than null. A body naming none would store an empty, inactive account.
bool AccountBodySetsAField(std::string_view body);

}  // namespace quintaro::httpapi
