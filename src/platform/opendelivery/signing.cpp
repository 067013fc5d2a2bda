/*
 * Builds the text to be signed from a request's address and body, and adds its HMAC as a header on
 * the way to the wrapped transport. SplitURL cuts the address into views, SignatureString decodes
 * and joins them with the body, and SignHMAC turns the result into Base64. RoundTrip lets token
 * requests through unsigned and signs a copy of the others.
 */
#include "platform/opendelivery/signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/encoding.hpp"
#include "core/utf8.hpp"

namespace quintaro::opendelivery {

namespace {

struct URLParts {
  std::string_view scheme, host, path, query;
};

URLParts SplitURL(std::string_view url) {
  URLParts p;
  // The fragment goes first, so that a "?" inside it is not taken for the start of the query.
  if (auto f = url.find('#'); f != std::string_view::npos) url = url.substr(0, f);
  std::string_view rest = url;
  if (auto s = rest.find("://"); s != std::string_view::npos) {
    p.scheme = rest.substr(0, s);
    rest.remove_prefix(s + 3);
    const auto end = rest.find_first_of("/?");
    p.host = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  const auto q = rest.find('?');
  p.path = rest.substr(0, q);
  if (q != std::string_view::npos) p.query = rest.substr(q + 1);
  return p;
}

}  // namespace

core::Result<std::string> DecodedURLPath(std::string_view url) {
  auto path = core::PathUnescape(SplitURL(url).path);
  if (!path) return core::WrapFail("signature path", path.error());
  return *path;
}

core::Result<std::string> SignatureString(std::string_view url, std::string_view body) {
  const URLParts p = SplitURL(url);
  auto path = core::PathUnescape(p.path);
  if (!path) return core::WrapFail("signature path", path.error());
  std::string out;
  out.append(p.scheme).append("://").append(p.host).append(*path);
  if (!p.query.empty()) {
    auto q = core::ParseQuery(p.query);  // sorted by key; a key's values keep their order
    if (!q) return core::WrapFail("signature query", q.error());
    for (const auto& [k, v] : *q) out.append("&").append(k).append("=").append(v);
  }
  const std::string trimmed = core::TrimSpace(body);
  if (!trimmed.empty() && trimmed != "{}") out.append("&").append(trimmed);
  return out;
}

std::string SignHMAC(std::string_view secret, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC sets `len` to the 32 bytes of SHA-256, and only those are encoded, giving 44 characters.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  return core::Base64Encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

SigningTransport::SigningTransport(std::shared_ptr<httpx::Transport> base, std::function<std::string()> secret,
                                   std::string token_path)
    : base_(std::move(base)), secret_(std::move(secret)), token_path_(core::TrimSpace(token_path)) {}

core::Result<httpx::Response> SigningTransport::RoundTrip(const core::Context& ctx, const httpx::Request& req) {
  // Every text ends with an empty one, so without this check a blank token path would leave all
  // requests unsigned.
  if (!token_path_.empty()) {
    auto path = DecodedURLPath(req.url);
    // A path that cannot be decoded is not passed on here; SignatureString then fails on it and
    // the request is not sent.
    if (path && path->ends_with(token_path_)) return base_->RoundTrip(ctx, req);
  }
  // Bodies live in memory here, so reading one leaves the request as it was.
  auto text = SignatureString(req.url, req.body);
  if (!text) return std::unexpected(text.error());
  // The request is const, so the header goes on a copy and the caller's request stays unsigned.
  httpx::Request signed_req = req;
  signed_req.headers.Set("X-App-Signature", SignHMAC(secret_ ? secret_() : std::string(), *text));
  return base_->RoundTrip(ctx, signed_req);
}

}  // namespace quintaro::opendelivery
