#pragma once
// A fresh Ed25519 key pair of the test's own, to sign update downloads the way the hub's are.
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "core/encoding.hpp"

namespace quintaro::testsupport {

class Ed25519Signer {
 public:
  Ed25519Signer() {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &key_);
    EVP_PKEY_CTX_free(c);
  }
  ~Ed25519Signer() { EVP_PKEY_free(key_); }
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  // The 32-byte public key in standard Base64, as the program's key setting holds it.
  std::string PublicB64() const {
    unsigned char pub[32];
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_, pub, &len);
    return core::Base64Encode(std::string_view(reinterpret_cast<char*>(pub), len));
  }
  // The 64-byte signature over `msg`.
  std::string Sign(std::string_view msg) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(md);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  std::string SignB64(std::string_view msg) const { return core::Base64Encode(Sign(msg)); }

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace quintaro::testsupport
