/*
 * Turns a log record into one line of JSON and hands it to the writer. Format puts the fixed
 * members first and then the attributes in their given order, checking each key for masking before
 * its value is written. Text passes through AppendJSONString, which yields valid JSON whatever
 * bytes it gets. Handle builds the line on the calling thread and takes the lock for the write
 * alone.
 */
#include "logging/json_handler.hpp"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace quintaro::logging {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t Utf8SeqLen(std::string_view s, std::size_t i) {
  // char may be signed, so bytes from 0x80 up are made unsigned before they are compared.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  std::uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // inside the view.
  if (i + n > s.size()) return 0;
  // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC,
  // the euro sign.
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects characters written in more bytes than they need, such as C0 AF, which would decode to
  // a plain slash (0x2F).
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  // UTF-8 ends at U+10FFFF and has no place for the UTF-16 surrogates.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void AppendValue(std::string& out, const Value& v) {
  struct V {
    std::string& out;
    void operator()(std::monostate) const { out += "null"; }
    void operator()(const std::string& s) const { AppendJSONString(out, s); }
    void operator()(std::int64_t x) const { fmt::format_to(std::back_inserter(out), "{}", x); }
    void operator()(std::uint64_t x) const { fmt::format_to(std::back_inserter(out), "{}", x); }
    void operator()(double x) const {
      // JSON has no NaN or infinity: those go as text.
      if (std::isfinite(x)) fmt::format_to(std::back_inserter(out), "{}", x);
      else AppendJSONString(out, fmt::format("{}", x));
    }
    void operator()(bool x) const { out += x ? "true" : "false"; }
    void operator()(const core::Error& e) const { AppendJSONString(out, e.message()); }
    void operator()(Value::Time t) const { AppendJSONString(out, FormatLogTime(t)); }
    // A duration is a bare count of nanoseconds: 1.5 s is written as 1500000000.
    void operator()(std::chrono::nanoseconds d) const { fmt::format_to(std::back_inserter(out), "{}", d.count()); }
    void operator()(const Value::List& l) const {
      out += '[';
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out += ',';
        AppendJSONString(out, l[i]);
      }
      out += ']';
    }
  };
  std::visit(V{out}, v.data());
}

}  // namespace

std::string FormatLogTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  // The cast rounds toward zero, which is upward before 1970. A time of -0.25 s first gives 0;
  // stepping back to -1 leaves a positive fraction of 750000000 ns.
  if (secs > t) secs -= seconds(1);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos > 0) {
    // Padding to nine digits keeps the leading zeros and the loop drops the trailing ones: 5 ms
    // gives "005000000" and then ".005". A whole second has no fraction.
    std::string frac = fmt::format("{:09}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  long off = tm.tm_gmtoff;
  // The sign is taken first so that the divisions work on a positive number: -10800 becomes
  // "-03:00" and 19800 becomes "+05:30".
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  return out;
}

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The loop header does not advance; each path moves i by the number of bytes it used.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = Utf8SeqLen(s, i);
      if (n == 0) {
        // U+FFFD stands in for one bad byte at a time, so a valid character right after it is
        // kept.
        out += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
      // U+2028 and U+2029 end lines in some JavaScript readers.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        // The two separators differ in the lowest bit of their last byte, which the mask above
        // ignores and this test reads.
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

JSONHandler::JSONHandler(std::shared_ptr<Writer> w, bool add_source) : w_(std::move(w)), add_source_(add_source) {}

std::string JSONHandler::Format(const Record& r, bool add_source) {
  std::string out;
  out.reserve(128 + r.msg.size() + r.attrs.size() * 24);
  out += "{\"time\":";
  AppendJSONString(out, FormatLogTime(r.time));
  out += ",\"level\":";
  AppendJSONString(out, LevelText(r.level));
  if (add_source) {
    out += ",\"source\":{\"function\":";
    AppendJSONString(out, r.source.function_name());
    out += ",\"file\":";
    AppendJSONString(out, r.source.file_name());
    // fmt reads a doubled brace as a literal one, so this prints the line number and then closes
    // the source object.
    fmt::format_to(std::back_inserter(out), ",\"line\":{}}}", r.source.line());
  }
  out += ",\"msg\":";
  AppendJSONString(out, r.msg);
  for (const auto& a : r.attrs) {
    out += ',';
    AppendJSONString(out, a.key);
    out += ':';
    // The key alone decides here, whatever type the value has. This test comes first, so a key
    // that matches both rules is hidden whole.
    if (SensitiveKey(a.key)) {
      out += "\"***\"";
    } else if (DSNKey(a.key) && a.value.IsText()) {
      AppendJSONString(out, MaskDSN(a.value.Text()));
    } else {
      AppendValue(out, a.value);
    }
  }
  // The newline belongs to the string, so a complete line reaches the writer in one call.
  out += "}\n";
  return out;
}

void JSONHandler::Handle(const Record& r) noexcept {
  try {
    std::string line = Format(r, add_source_);
    // Formatting is already done, so threads wait for each other only during the write, and lines
    // from this handler cannot mix.
    std::lock_guard lk(mu_);
    (void)w_->Write(line);
  } catch (...) {
    // A log line that cannot be built (out of memory) is dropped rather than taking the caller down.
  }
}

}  // namespace quintaro::logging
