#pragma once
#include <string_view>

namespace quintaro::app {

// Plain Ed25519 (no pre-hash, no context) over the whole message.
bool VerifyEd25519(std::string_view public_key32, std::string_view signature64, std::string_view message);

}  // namespace quintaro::app
