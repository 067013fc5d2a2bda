/*
 * Converts UUIDs to and from text and makes random (v4) and name-based (v5) ones with OpenSSL.
 * Both makers fill the 16 bytes first and then call SetVersion, which overwrites six of those
 * bits. Bad text comes back as an error from Parse, while a failure in OpenSSL or in a built-in
 * constant ends the process.
 */
#include "core/uuid.hpp"

#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quintaro::core {

namespace {

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

UUID Constant(std::string_view text) {
  auto u = UUID::Parse(text);
  if (!u) std::abort();
  return *u;
}

// Byte 6 gets the version in its high half and byte 8 gets 10 in its top two bits; the rest is
// kept. With version 4, 9D in byte 6 becomes 4D.
void SetVersion(UUID& u, int version) {
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | (version << 4));
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

}  // namespace

// These are set by a function call during start-up, so initializers of globals in other source
// files cannot count on them being ready.
const UUID kNamespaceDNS = Constant("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const UUID kNamespaceURL = Constant("6ba7b811-9dad-11d1-80b4-00c04fd430c8");

std::string UUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before these bytes land at text positions 8, 13, 18 and 23, where Parse looks for
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

Result<UUID> UUID::Parse(std::string_view text) {
  std::string_view s = text;
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  } else if (s.size() == 45 && (s.substr(0, 9) == "urn:uuid:" || s.substr(0, 9) == "URN:UUID:")) {
    s = s.substr(9);
  }
  // The length is tested first, which keeps the four index reads in range.
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
    return Fail("invalid UUID {}", text);
  }
  // Each byte's two hex digits sit at fixed places around the four dashes.
  static constexpr std::size_t kPairs[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  UUID u;
  for (std::size_t b = 0; b < 16; ++b) {
    const int hi = HexNibble(s[kPairs[b]]);
    const int lo = HexNibble(s[kPairs[b] + 1]);
    if (hi < 0 || lo < 0) return Fail("invalid UUID {}", text);
    u.bytes[b] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return u;
}

UUID NewUUIDv4() {
  UUID u;
  // RAND_bytes returns 1 only on success; otherwise the bytes could not be relied on to be random.
  if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1) std::abort();
  SetVersion(u, 4);
  return u;
}

// Hashes the namespace bytes followed by the name, so equal inputs always give the same UUID.
// SHA-1 yields 20 bytes, of which the first 16 are used.
UUID NewUUIDv5(const UUID& ns, std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, ns.bytes.data(), ns.bytes.size()) != 1 ||
      EVP_DigestUpdate(ctx, name.data(), name.size()) != 1 || EVP_DigestFinal_ex(ctx, digest, &len) != 1) {
    std::abort();
  }
  EVP_MD_CTX_free(ctx);
  UUID u;
  for (std::size_t i = 0; i < u.bytes.size(); ++i) u.bytes[i] = digest[i];
  SetVersion(u, 5);
  return u;
}

}  // namespace quintaro::core
