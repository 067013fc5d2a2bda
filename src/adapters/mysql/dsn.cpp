/*
 * Takes a DSN string apart by looking for its separators and fills a ConnParams, starting from
 * that struct's defaults, so a part the string leaves out keeps its default. ParseDSN cuts at the
 * last '/', reads credentials and address from the left piece and database name and parameters
 * from the right one. Each parameter value is percent-decoded first and then handed to
 * apply_param, which stores it by key. The first problem met ends parsing with an error, and no
 * half-filled result is returned.
 */
#include "adapters/mysql/dsn.hpp"

#include <charconv>
#include <cmath>

namespace quintaro::mysql {
namespace {

// Gives -1 for a character that is no hex digit, which unescape uses as its error mark.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes; in query values also '+' for a space.
core::Result<std::string> unescape(std::string_view s, bool plus_is_space = true) {
  std::string out;
  // Decoding never lengthens the text, so the input size is enough room.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // A '%' too near the end counts as a bad digit instead of reading past the view: "%4" is
      // refused.
      const int hi = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return core::Fail("invalid escape in DSN parameter");
      // "%20" gives 2 * 16 + 0 = 32, a space.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own increment steps over the '%'.
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Durations as the configuration writes them: "5s", "1m30s", "500ms", "1.5s".
core::Result<std::chrono::milliseconds> parse_duration(std::string_view s) {
  // Only a bare zero may lack a unit; "5" fails further down because its unit is empty.
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return core::Fail("invalid duration");
  // Summed as a double so that fractions and mixed units add up: "1m30s" is 60000 + 30000 = 90000.
  double total_ms = 0;
  while (!s.empty()) {
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    // A sign is not a digit, so negative durations end here.
    if (n == 0) return core::Fail("invalid duration");
    double num = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + n, num);
    // The whole run must be one number: for "1.2.3s" the conversion stops after "1.2" and the text
    // is refused.
    if (ec != std::errc() || p != s.data() + n) return core::Fail("invalid duration");
    s.remove_prefix(n);
    std::size_t u = 0;
    while (u < s.size() && !((s[u] >= '0' && s[u] <= '9') || s[u] == '.')) ++u;
    const std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    double scale = 0;
    if (unit == "h") scale = 3600e3;
    else if (unit == "m") scale = 60e3;
    else if (unit == "s") scale = 1e3;
    else if (unit == "ms") scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s") scale = 1e-3;
    else if (unit == "ns") scale = 1e-6;
    else return core::Fail("invalid duration unit");
    total_ms += num * scale;
  }
  // Rounded once, after the sum: "400us" gives 0, while "400us400us" is 0.8 and gives 1.
  return std::chrono::milliseconds(static_cast<long long>(std::llround(total_ms)));
}

// Keys are compared exactly and undecoded, and a repeated key overwrites the earlier value.
core::Result<void> apply_param(ConnParams& p, std::string_view key, const std::string& value) {
  if (key == "parseTime") {
    if (value == "true" || value == "1") p.parse_time = true;
    else if (value == "false" || value == "0") p.parse_time = false;
    else return core::Fail("invalid bool value: {}", value);
  } else if (key == "charset") {
    // Without a comma, find gives npos and substr keeps the whole value.
    const auto comma = value.find(',');
    p.charset = value.substr(0, comma);
  } else if (key == "loc") {
    // Set for an empty "loc=" too, which therefore counts as naming UTC.
    p.zone_given = true;
    if (value == "Local") p.local_time = true;
    else if (value == "UTC" || value.empty()) p.local_time = false;
    else return core::Fail("mysql: fuso horário {} não suportado na DSN (use Local ou UTC)", value);
  } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
    auto d = parse_duration(value);
    if (!d) return core::WrapFail(fmt::format("invalid {}", key), d.error());
    if (key == "timeout") p.connect_timeout = *d;
    else if (key == "readTimeout") p.read_timeout = *d;
    else p.write_timeout = *d;
  }
  // Anything else (collation, tls, session variables) is not used by this system.
  return {};
}

}  // namespace

core::Result<ConnParams> ParseDSN(std::string_view dsn) {
  ConnParams p;
  // The database name follows the last '/'; everything before it is "[user[:pass]@][net(addr)]".
  const auto slash = dsn.rfind('/');
  if (slash == std::string_view::npos) {
    // An empty DSN is no error and yields the defaults.
    if (dsn.empty()) return p;
    return core::Fail("invalid DSN: missing the slash separating the database name");
  }
  const std::string_view left = dsn.substr(0, slash);
  std::string_view right = dsn.substr(slash + 1);

  std::string_view addr_part = left;
  // The last '@' ends the credentials and the first ':' within them ends the user, so
  // "u:p@ss:w@tcp(h:1)" gives user "u" and password "p@ss:w". Neither is percent-decoded.
  if (const auto at = left.rfind('@'); at != std::string_view::npos) {
    const std::string_view cred = left.substr(0, at);
    if (const auto colon = cred.find(':'); colon != std::string_view::npos) {
      p.user = std::string(cred.substr(0, colon));
      p.password = std::string(cred.substr(colon + 1));
    } else {
      p.user = std::string(cred);
    }
    addr_part = left.substr(at + 1);
  }

  std::string address;
  if (const auto open = addr_part.find('('); open != std::string_view::npos) {
    if (addr_part.back() != ')') return core::Fail("invalid DSN: network address not terminated (missing closing brace)");
    p.net = std::string(addr_part.substr(0, open));
    // Drops the network name and both parentheses: "tcp(h:1)" has size 8 and open at 3, leaving 3
    // characters, "h:1".
    address = std::string(addr_part.substr(open + 1, addr_part.size() - open - 2));
  } else if (!addr_part.empty()) {
    p.net = std::string(addr_part);
  }
  // Must come before the comparisons below, so that "/d" and "(h:1)/d" are treated as TCP.
  if (p.net.empty()) p.net = "tcp";

  if (p.net == "tcp") {
    if (!address.empty()) {
      std::string_view a = address;
      std::string_view port_text;
      if (a.front() == '[') {  // [ipv6]:port
        const auto close = a.find(']');
        if (close == std::string_view::npos) return core::Fail("invalid DSN: bad IPv6 address");
        // In "[::1]:4" the bracket closes at index 4, so the host is the 3 characters "::1" and
        // the port text starts at index 6.
        p.host = std::string(a.substr(1, close - 1));
        if (close + 1 < a.size() && a[close + 1] == ':') port_text = a.substr(close + 2);
      } else if (const auto colon = a.rfind(':'); colon != std::string_view::npos) {
        p.host = std::string(a.substr(0, colon));
        port_text = a.substr(colon + 1);
      } else {
        p.host = std::string(a);
      }
      if (!port_text.empty()) {
        unsigned port = 0;
        auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The pointer check refuses trailing text such as "33x"; 99999 converts well and is caught
        // by the range.
        if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port == 0 || port > 65535) {
          return core::Fail("invalid DSN: bad port");
        }
        p.port = port;
      }
    }
  } else if (p.net == "unix") {
    p.socket = address.empty() ? "/tmp/mysql.sock" : address;
  } else {
    return core::Fail("invalid DSN: unknown network {}", p.net);
  }

  if (const auto q = right.find('?'); q != std::string_view::npos) {
    std::string_view params = right.substr(q + 1);
    right = right.substr(0, q);
    while (!params.empty()) {
      const auto amp = params.find('&');
      const std::string_view item = params.substr(0, amp);
      // Emptying the view after the last item is what ends the loop.
      params = amp == std::string_view::npos ? std::string_view{} : params.substr(amp + 1);
      if (item.empty()) continue;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) return core::Fail("invalid DSN: parameter without value");
      auto value = unescape(item.substr(eq + 1));
      if (!value) return std::unexpected(value.error());
      if (auto r = apply_param(p, item.substr(0, eq), *value); !r) return std::unexpected(r.error());
    }
  }
  // A '+' in the database name stays a plus, unlike in parameter values.
  auto db = unescape(right, false);
  if (!db) return std::unexpected(db.error());
  p.database = std::move(*db);
  return p;
}

}  // namespace quintaro::mysql
