#pragma once
// Who may open the interface's WebSocket: the holder of the /v1 key, from a page of the program's
// own origin. A browser cannot set headers on an upgrade, so the page offers the key as a
// subprotocol value beside "quintaro"; the answer selects "quintaro" and never repeats the key. A
// key in the address is never read: addresses land in logs and histories.
#include <string>
#include <string_view>

#include "adapters/httpapi/http.hpp"

namespace quintaro::httpapi {

inline constexpr std::string_view kWSProtocol = "quintaro";
// Followed by the key's bytes in unpadded base64url (a subprotocol is a token: no spaces or '=').
inline constexpr std::string_view kWSKeyProtocolPrefix = "quintaro.key.";

// The key the upgrade carries, in the X-API-Key header (programs) or as the subprotocol offer
// (pages), compared in constant time; an empty configured key lets every upgrade through.
bool WSKeyMatches(std::string_view key, const Request& r);

// The subprotocol the answer selects: "quintaro" when the client offered it, else none. A client
// that offered some and gets none back fails the connection, so the page always offers it.
std::string WSSelectedProtocol(const Request& r);

}  // namespace quintaro::httpapi
