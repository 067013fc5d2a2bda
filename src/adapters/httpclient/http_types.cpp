/*
 * Fills in request bodies and their matching header fields, checks header fields before sending,
 * and takes URLs apart for error texts and logs. The setters return the request itself so that
 * calls can be chained. RedactURL and URLHost both rest on SplitURL, and CheckHeaderFields uses
 * RedactURL so that its error carries no credentials or query from an absolute URL.
 */
#include "adapters/httpclient/http_types.hpp"

#include <fmt/format.h>

namespace quintaro::httpx {

Request& Request::SetBasicAuth(std::string_view user, std::string_view password) {
  std::string cred;
  cred.reserve(user.size() + password.size() + 1);
  cred.append(user).push_back(':');
  cred.append(password);
  headers.Set("Authorization", "Basic " + core::Base64Encode(cred));
  return *this;
}

// The text is stored as given, without a check that it is valid JSON.
Request& Request::SetJSON(std::string json) {
  body = std::move(json);
  headers.Set("Content-Type", "application/json");
  return *this;
}

Request& Request::SetForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  body = EncodeForm(fields);
  headers.Set("Content-Type", "application/x-www-form-urlencoded");
  return *this;
}

Request& Request::SetFormValues(const core::FormValues& values) {
  body = core::FormEncode(values);
  headers.Set("Content-Type", "application/x-www-form-urlencoded");
  return *this;
}

namespace {

// The length 3 is needed because the set itself holds a NUL, which would end a plain C string
// after CR and LF.
bool BreaksLine(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A field name fit to quote: the bytes that made it unfit written as escapes.
std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

// Stops at the first unfit field. The name is quoted with its control bytes escaped, so the error
// text stays on one line: a name of "A", CR, "B" appears as "A\rB".
core::Result<void> CheckHeaderFields(const Request& req) {
  for (const auto& [name, value] : req.headers.Fields()) {
    if (BreaksLine(name) || BreaksLine(value)) {
      return core::Fail("{} {}: header {} holds CR, LF or NUL", req.method, RedactURL(req.url), QuotedName(name));
    }
  }
  return {};
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Each pair adds at least its '=', so `out` is empty only before the first one, even when key
    // and value are both empty.
    if (!out.empty()) out.push_back('&');
    out += core::QueryEscape(k);
    out.push_back('=');
    out += core::QueryEscape(v);
  }
  return out;
}

namespace {
// Splits "scheme://authority/rest" into its pieces; authority without user information.
struct URLParts {
  std::string_view scheme;  // with "://"
  std::string_view host;    // host[:port]
  std::string_view path;    // path only
};

URLParts SplitURL(std::string_view url) {
  URLParts p;
  std::size_t start = 0;
  if (auto s = url.find("://"); s != std::string_view::npos) {
    p.scheme = url.substr(0, s + 3);
    start = s + 3;
  } else {
    // Without "://" no host is recognised: everything before the query or fragment counts as path.
    p.path = url.substr(0, url.find_first_of("?#"));
    return p;
  }
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  // The last '@' is the one that counts, so a password with a raw '@' is dropped whole: "u:a@b@h"
  // leaves "h".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  p.host = authority;
  std::string_view rest = url.substr(end);
  p.path = rest.substr(0, rest.find_first_of("?#"));
  return p;
}
}  // namespace

std::string RedactURL(std::string_view url) {
  URLParts p = SplitURL(url);
  std::string out;
  out.append(p.scheme).append(p.host).append(p.path);
  return out;
}

std::string URLHost(std::string_view url) { return std::string(SplitURL(url).host); }

}  // namespace quintaro::httpx
