#pragma once
// "X-App-Signature": HMAC-SHA256 of the request's address and body, keyed with the account's
// client secret, Base64 with padding. The string holds no time and no nonce, so a retried request
// carries the same signature as its first attempt.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "adapters/httpclient/transport.hpp"

namespace quintaro::opendelivery {

// scheme "://" host decoded-path, then "&key=value" for every query pair (keys in ascending byte
// order, values in order, both decoded), then "&" and the trimmed body unless it is empty or "{}".
core::Result<std::string> SignatureString(std::string_view url, std::string_view body);

// Base64 of HMAC-SHA256(secret, text).
std::string SignHMAC(std::string_view secret, std::string_view text);

// The path of an absolute URL, decoded; empty when it has none.
core::Result<std::string> DecodedURLPath(std::string_view url);

// Signs every request whose path does not end with the token path, with the secret current at
// the moment it is sent.
class SigningTransport : public httpx::Transport {
 public:
  SigningTransport(std::shared_ptr<httpx::Transport> base, std::function<std::string()> secret,
                   std::string token_path);
  core::Result<httpx::Response> RoundTrip(const core::Context& ctx, const httpx::Request& req) override;

 private:
  std::shared_ptr<httpx::Transport> base_;
  std::function<std::string()> secret_;
  std::string token_path_;
};

}  // namespace quintaro::opendelivery
