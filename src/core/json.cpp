/*
 * Parses JSON text into a RawJSON tree that keeps literals as found, and writes both that tree and
 * nlohmann values back to text. RawParser does all the reading; ParseJSON and ParseOrderedJSON run
 * it first and then convert its tree with ToTree. String literals stay encoded in the tree and go
 * through DecodeLiteral when a value or key is needed. Parsing, conversion and destruction use
 * explicit stacks, while the writers recurse once per nesting level.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "core/encoding.hpp"
#include "core/utf8.hpp"

namespace quintaro::core {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// Deeper documents are refused rather than risking the stack.
constexpr int kMaxDepth = 10000;

void AppendU4(std::string& out, unsigned v) {
  out += "\\u";
  for (int i = 3; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

// Bytes that need no escape are not copied one by one: `start` marks the beginning of the pending
// run, which is appended whole when an escape interrupts it or the text ends. Each escape branch
// must therefore flush the run and then set `start` past what it replaced.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const bool html = c == '<' || c == '>' || c == '&';
      if (c >= 0x20 && c != '"' && c != '\\' && !(html && escape_html)) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Reached by the remaining control characters and, with escape_html, by '<', '>' and '&'.
        default: AppendU4(out, c);
      }
      ++i;
      start = i;
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    // A real U+FFFD in the text is three bytes long, so size 1 tells a decoding failure from it.
    // Only the one bad byte is skipped and decoding resumes at the next.
    if (d.rune == kReplacementChar && d.size == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    // Escaped whatever escape_html says: both are line terminators in JavaScript.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      AppendU4(out, static_cast<unsigned>(d.rune));
      i += static_cast<std::size_t>(d.size);
      start = i;
      continue;
    }
    i += static_cast<std::size_t>(d.size);
  }
  out.append(s.substr(start));
  out.push_back('"');
}

void NewLine(std::string& out, const std::string& indent, int depth) {
  out.push_back('\n');
  for (int i = 0; i < depth; ++i) out += indent;
}

template <class J>
void WriteValue(std::string& out, const J& v, const JsonWriteOptions& o, int depth) {
  using T = nlohmann::json::value_t;
  // `depth` is the level of the value's own closing bracket and its children sit one deeper: [1]
  // with a two-blank indent is '[', a line with two blanks and 1, then ']' at the margin.
  switch (v.type()) {
    case T::null:
    // Neither a discarded nor a binary value has a JSON form, so both are written as null and the
    // output stays parseable.
    case T::discarded:
    case T::binary:
      out += "null";
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    // Kept apart from the signed case because values above INT64_MAX, such as
    // 18446744073709551615, would not survive a signed read.
    case T::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case T::number_float:
      out += FormatJSONNumber(v.template get<double>());
      return;
    case T::string:
      AppendQuoted(out, v.template get_ref<const std::string&>(), o.escape_html);
      return;
    case T::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (!o.indent.empty()) NewLine(out, o.indent, depth + 1);
        WriteValue(out, item, o, depth + 1);
      }
      if (!o.indent.empty()) NewLine(out, o.indent, depth);
      out.push_back(']');
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (!o.indent.empty()) NewLine(out, o.indent, depth + 1);
        AppendQuoted(out, it.key(), o.escape_html);
        out += o.indent.empty() ? ":" : ": ";
        WriteValue(out, it.value(), o, depth + 1);
      }
      if (!o.indent.empty()) NewLine(out, o.indent, depth);
      out.push_back('}');
      return;
    }
  }
}

template <class J>
std::string Write(const J& v, const JsonWriteOptions& o) {
  std::string out;
  WriteValue(out, v, o, 0);
  if (o.trailing_newline) out.push_back('\n');
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at `s[pos]`, or -1.
int ReadU4(std::string_view s, std::size_t pos) {
  // The backslash and the 'u' are checked too, because DecodeLiteral also calls this to probe
  // whether a second escape follows. The bound covers all six characters, so the loop below needs
  // no check.
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = pos + 2; k < pos + 6; ++k) {
    const int h = HexDigit(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes a string literal already checked by the parser (quotes included).
std::string DecodeLiteral(std::string_view lit) {
  std::string out;
  if (lit.size() < 2) return out;
  std::string_view s = lit.substr(1, lit.size() - 2);
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c != '\\') {
      // The parser lets any byte from 0x80 up through, so UTF-8 is first checked here; a bad byte
      // becomes U+FFFD and valid sequences are copied as they are.
      const DecodedRune d = DecodeRune(s, i);
      if (d.rune == kReplacementChar && d.size == 1) {
        AppendRune(out, kReplacementChar);
      } else {
        out.append(s.substr(i, static_cast<std::size_t>(d.size)));
      }
      i += static_cast<std::size_t>(d.size);
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char e = s[i + 1];
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        int r = ReadU4(s, i);
        // Moves past the first escape before looking for a second, so `i` is already right in each
        // branch below. Those branches use continue to avoid the two-character step at the end of
        // the loop.
        i += 6;
        if (r < 0) {
          AppendRune(out, kReplacementChar);
          continue;
        }
        if (r >= 0xD800 && r < 0xE000) {
          // A surrogate pair is one code point; a lone half becomes U+FFFD and whatever
          // follows it is read on its own.
          const int r2 = ReadU4(s, i);
          if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
            AppendRune(out, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00)));
            i += 6;
          } else {
            AppendRune(out, kReplacementChar);
          }
          continue;
        }
        AppendRune(out, static_cast<char32_t>(r));
        continue;
      }
      default: out.push_back(e); break;  // " \ /
    }
    i += 2;
  }
  return out;
}

// The raw text of a string literal with '<', '>', '&', U+2028 and U+2029 escaped.
void AppendHTMLEscaped(std::string& out, std::string_view lit) {
  // Works on the literal without decoding it, so escapes already there stay as found. U+2028 and
  // U+2029 are the bytes E2 80 A8 and E2 80 A9; the extra step of 2 and the loop's own step pass
  // all three.
  for (std::size_t i = 0; i < lit.size(); ++i) {
    const char c = lit[i];
    if (c == '<' || c == '>' || c == '&') {
      AppendU4(out, static_cast<unsigned char>(c));
    } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < lit.size() && static_cast<unsigned char>(lit[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(lit[i + 2]) == 0xA8 || static_cast<unsigned char>(lit[i + 2]) == 0xA9)) {
      AppendU4(out, static_cast<unsigned char>(lit[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

// Quotes one byte for an error message, read as a code point: byte 0xE9 shows as U+00E9 even when
// it is part of a longer UTF-8 sequence. The two quote characters are handled first because the
// result is wrapped in single quotes, not the double ones around Quote's output.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string one;
  AppendRune(one, c);
  std::string q = Quote(one);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

template <class J>
Result<J> Scalar(const RawJSON& r) {
  switch (r.kind()) {
    case RawJSON::Kind::kBool: return J(r.bool_value());
    case RawJSON::Kind::kString: return J(r.StringValue());
    case RawJSON::Kind::kNumber: {
      const std::string& t = r.text();
      const char* b = t.data();
      const char* e = t.data() + t.size();
      // Integers are tried as int64, then uint64, and only then as double: 9223372036854775808 is
      // one too big for int64 and becomes unsigned, while 18446744073709551616 ends up as a
      // double. A point or exponent makes the number a double at once, so 1.0 and 1e3 are not
      // integers.
      if (t.find_first_of(".eE") == std::string::npos) {
        std::int64_t i = 0;
        if (auto [p, ec] = std::from_chars(b, e, i); ec == std::errc() && p == e) return J(i);
        std::uint64_t u = 0;
        if (auto [p, ec] = std::from_chars(b, e, u); ec == std::errc() && p == e) return J(u);
      }
      double d = 0;
      auto [p, ec] = std::from_chars(b, e, d);
      // The grammar was checked while parsing, so what fails here is the range, as with 1e400.
      if (ec != std::errc() || p != e) return Fail("json: number {} out of range", t);
      return J(d);
    }
    // Null lands here; `place` handles arrays and objects before calling this.
    default: return J(nullptr);
  }
}

// Walks the tree with an explicit stack rather than by recursion: a document may nest as deep as
// the parser allows and must still convert on any thread's stack.
template <class J>
Result<J> ToTree(const RawJSON& root) {
  // One container under construction: where it is read from, where it is built, and the index of
  // its next child.
  struct Frame {
    const RawJSON* src;
    J* dst;
    std::size_t next = 0;
  };
  std::vector<Frame> open;
  // Fills `dst` with a scalar, or makes it an empty container to be filled from `src`.
  auto place = [&open](const RawJSON& src, J& dst) -> Result<void> {
    if (src.IsArray() || src.IsObject()) {
      dst = src.IsArray() ? J::array() : J::object();
      open.push_back(Frame{&src, &dst});
      return {};
    }
    auto v = Scalar<J>(src);
    if (!v) return std::unexpected(v.error());
    dst = std::move(*v);
    return {};
  };
  J out;
  if (auto r = place(root, out); !r) return std::unexpected(r.error());
  while (!open.empty()) {
    // A container gets its next element only once the previous one is complete, so the pointers
    // to the open containers stay valid.
    Frame& f = open.back();
    const std::size_t n = f.src->IsArray() ? f.src->items().size() : f.src->members().size();
    if (f.next == n) {
      open.pop_back();
      continue;
    }
    // The index is advanced and `dst` copied out before `place` runs, because `place` may push
    // onto `open` and so invalidate `f`. Nothing may use `f` after that call.
    const std::size_t i = f.next++;
    J* dst = f.dst;
    if (f.src->IsArray()) {
      const RawJSON& item = f.src->items()[i];
      // The empty slot goes in first, so that a child container is filled at its final address
      // instead of being built elsewhere and moved.
      dst->push_back(J());
      if (auto r = place(item, dst->back()); !r) return std::unexpected(r.error());
    } else {
      const RawMember& m = f.src->members()[i];
      // `place` assigns the whole slot, so nothing of the earlier value remains: {"a":[1],"a":2}
      // gives 2.
      J& slot = (*dst)[m.key];  // a repeated key: the last one wins
      if (auto r = place(m.value, slot); !r) return std::unexpected(r.error());
    }
  }
  return out;
}

}  // namespace

// The document parser. Errors name the offending character the way the rest of the system's
// messages do ("invalid character 'x' after object key").
class RawParser {
 public:
  // Holds only a view, so the text must outlive the parser; the finished tree has its own copies.
  // Parsing starts at the current position, so a parser serves for one document.
  explicit RawParser(std::string_view s) : s_(s) {}

  Result<RawJSON> Document(bool whole) {
    SkipSpace();
    RawJSON v;
    if (auto r = Value(v); !r) return std::unexpected(r.error());
    if (!whole) return v;
    SkipSpace();
    if (pos_ < s_.size()) return Invalid("after top-level value");
    return v;
  }

 private:
  std::unexpected<Error> Invalid(std::string_view context) const {
    // At the end of the input the context is dropped, which is why callers that have just seen
    // AtEnd pass an empty one. Otherwise `pos_` must still stand on the offending byte, so callers
    // report before they advance.
    if (pos_ >= s_.size()) return Fail("unexpected end of JSON input");
    return Fail("invalid character {} {}", QuoteChar(static_cast<unsigned char>(s_[pos_])), context);
  }

  bool AtEnd() const { return pos_ >= s_.size(); }
  // Valid only while AtEnd() is false.
  char Peek() const { return s_[pos_]; }

  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // One value into `root`. Containers are tracked on an explicit stack rather than by recursion, so
  // a document nested as deep as the limit allows parses on any thread's stack.
  Result<void> Value(RawJSON& root) {
    std::vector<RawJSON*> open;  // containers being filled, innermost last; each is an element
                                 // of the one before it, which gets nothing new until it is closed
    RawJSON* target = &root;
    // Each round starts one value at `target`, with white space already skipped: by Document for
    // the root, after '[' or ',' for array elements, and in Element after the ':' for members.
    for (;;) {
      if (AtEnd()) return Invalid("");
      const char c = Peek();
      bool complete = true;
      if (c == '{' || c == '[') {
        // Counts this container along with the open ones, so 10000 levels pass and the next is
        // refused, even if it is empty.
        if (open.size() + 1 > static_cast<std::size_t>(kMaxDepth)) return Fail("exceeded max depth");
        target->kind_ = c == '{' ? RawJSON::Kind::kObject : RawJSON::Kind::kArray;
        ++pos_;
        SkipSpace();
        // An empty container is complete at once. The closing bracket is accepted here or after a
        // finished value, not after a comma, so [1,] and {"a":1,} are errors.
        if (!AtEnd() && Peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
        } else {
          open.push_back(target);
          auto next = Element(*target);
          if (!next) return std::unexpected(next.error());
          target = *next;
          complete = false;
        }
      } else if (auto r = Scalar(*target); !r) {
        return r;
      }
      if (!complete) continue;
      // A value is complete: close what ends here, then go on with the next element, if any.
      for (;;) {
        // In [[1]] the 1 completes first, the first ']' closes the inner array, which is then
        // itself a complete value, and the second ']' closes the outer one. With no container left
        // open the root is done.
        if (open.empty()) return {};
        RawJSON& parent = *open.back();
        const bool object = parent.kind_ == RawJSON::Kind::kObject;
        SkipSpace();
        if (AtEnd()) return Invalid("");
        if (Peek() == ',') {
          ++pos_;
          SkipSpace();
          auto next = Element(parent);
          if (!next) return std::unexpected(next.error());
          target = *next;
          break;
        }
        if (Peek() == (object ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        return Invalid(object ? "after object key:value pair" : "after array element");
      }
    }
  }

  // Opens the next element of a container: for an object, reads its key and the ':'.
  Result<RawJSON*> Element(RawJSON& container) {
    // The pointer returned holds until the next element is added to the same container, since that
    // may move the vector's contents. Value adds a sibling only after this element is closed.
    if (container.kind_ == RawJSON::Kind::kArray) return &container.items_.emplace_back();
    if (AtEnd() || Peek() != '"') return Invalid("looking for beginning of object key string");
    RawMember& m = container.members_.emplace_back();
    if (auto r = String(m.raw_key); !r) return std::unexpected(r.error());
    m.key = DecodeLiteral(m.raw_key);
    SkipSpace();
    if (AtEnd() || Peek() != ':') return Invalid("after object key");
    ++pos_;
    SkipSpace();
    return &m.value;
  }

  // The first byte alone decides the kind, so +1 and .5 are refused here. The caller must have
  // checked that a byte is left.
  Result<void> Scalar(RawJSON& v) {
    switch (Peek()) {
      case '"': {
        v.kind_ = RawJSON::Kind::kString;
        return String(v.text_);
      }
      case 't': v.kind_ = RawJSON::Kind::kBool; v.bool_ = true; return Literal("true");
      case 'f': v.kind_ = RawJSON::Kind::kBool; v.bool_ = false; return Literal("false");
      case 'n': v.kind_ = RawJSON::Kind::kNull; return Literal("null");
      default:
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) {
          v.kind_ = RawJSON::Kind::kNumber;
          return Number(v.text_);
        }
        return Invalid("looking for beginning of value");
    }
  }

  // Checks the literal and copies it with its quotes, without decoding it. An escaped quote does
  // not end it, because the backslash branch consumes both characters.
  Result<void> String(std::string& literal) {
    const std::size_t start = pos_;
    ++pos_;
    for (;;) {
      if (AtEnd()) return Invalid("");
      // Unsigned, so that bytes from 0x80 up do not look like control characters in the test
      // against 0x20.
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        literal.assign(s_.substr(start, pos_ - start));
        return {};
      }
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return Invalid("");
        const char e = Peek();
        if (e == 'u') {
          ++pos_;
          for (int k = 0; k < 4; ++k) {
            if (AtEnd() || HexDigit(Peek()) < 0) return Invalid("in \\u hexadecimal character escape");
            ++pos_;
          }
          continue;
        }
        // strchr also matches the terminating zero of its list, so a NUL byte after the backslash
        // needs its own test.
        if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') return Invalid("in string escape code");
        ++pos_;
        continue;
      }
      if (c < 0x20) return Invalid("in string literal");
      ++pos_;
    }
  }

  Result<void> Number(std::string& text) {
    const std::size_t start = pos_;
    auto digit = [&] { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; };
    if (Peek() == '-') {
      ++pos_;
      if (!digit()) return Invalid("in numeric literal");
    }
    // A leading zero stands alone: for 012 the text is "0" and the 1 is left for the caller, which
    // reports it after the value. The other branch needs no check for a first digit, since Scalar
    // or the '-' test has already seen one.
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (!digit()) return Invalid("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!digit()) return Invalid("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    // The source text is stored rather than a value, so 12.50 keeps its last zero.
    text.assign(s_.substr(start, pos_ - start));
    return {};
  }

  // Stops on the first byte that differs: trux gives invalid character 'x' in literal true
  // (expecting 'e'). What follows the word is left to the caller.
  Result<void> Literal(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
      if (AtEnd()) return Invalid("");
      if (Peek() != word[k]) {
        if (k == 0) return Invalid("looking for beginning of value");
        return Invalid(fmt::format("in literal {} (expecting '{}')", word, word[k]));
      }
    }
    return {};
  }

  std::string_view s_;
  // Next unread byte; it only moves forward.
  std::size_t pos_ = 0;
};

std::string WriteJSON(const Json& value, const JsonWriteOptions& opts) { return Write(value, opts); }
std::string WriteJSON(const OrderedJson& value, const JsonWriteOptions& opts) { return Write(value, opts); }

std::string QuoteJSON(std::string_view s, bool escape_html) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s, escape_html);
  return out;
}

std::string FormatJSONNumber(double v) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const double a = std::fabs(v);
  // Zero is kept out of the exponent form although it is below 1e-6. 1e20 is written as
  // 100000000000000000000 and 1e21 as 1e+21; within these limits the fixed form fits the buffer
  // easily.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, end);
    // "1e-07" -> "1e-7"
    const std::size_t n = s.size();
    // to_chars writes at least two exponent digits. Only negative exponents can carry the extra
    // zero here, since positive ones start at 21; 1e-10 and 1e-100 do not match the test.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, end);
}

// Going through RawJSON gives both parse functions the same error texts, depth limit and UTF-8
// repair. Only the target type differs, and with it the order of members.
Result<Json> ParseJSON(std::string_view text) {
  auto raw = RawJSON::Parse(text);
  if (!raw) return std::unexpected(raw.error());
  return ToTree<Json>(*raw);
}

Result<OrderedJson> ParseOrderedJSON(std::string_view text) {
  auto raw = RawJSON::Parse(text);
  if (!raw) return std::unexpected(raw.error());
  return ToTree<OrderedJson>(*raw);
}

RawJSON::RawJSON(const RawJSON&) = default;
// A declared destructor suppresses the implicit moves, so they are defaulted by hand; without them
// the destructor's std::move calls would copy whole subtrees. noexcept lets a growing vector move
// its elements instead of copying them.
RawJSON::RawJSON(RawJSON&&) noexcept = default;
RawJSON& RawJSON::operator=(const RawJSON&) = default;
RawJSON& RawJSON::operator=(RawJSON&&) noexcept = default;

// Takes the children apart one level at a time instead of letting each member's destructor recurse:
// a tree as deep as the parser allows must not exhaust the stack on its way out.
RawJSON::~RawJSON() {
  // Leaves return before any vector is built. This also ends the work for the emptied nodes
  // destroyed below, whose own destructors come through here.
  if (items_.empty() && members_.empty()) return;
  std::vector<RawJSON> pending;
  auto take = [&pending](RawJSON& v) {
    for (RawJSON& item : v.items_) pending.push_back(std::move(item));
    for (RawMember& m : v.members_) pending.push_back(std::move(m.value));
    v.items_.clear();
    v.members_.clear();
  };
  take(*this);
  while (!pending.empty()) {
    // Moved out before the pop, not held by reference, because `take` pushes onto `pending` and
    // may reallocate it. `v` has lost its children by the end of the round, so its destructor
    // returns at once.
    RawJSON v = std::move(pending.back());
    pending.pop_back();
    take(v);
  }
}

RawJSON RawJSON::Bool(bool b) {
  RawJSON v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

// The text is not checked, and the writers put it out as it stands.
RawJSON RawJSON::Number(std::string text) {
  RawJSON v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(text);
  return v;
}

RawJSON RawJSON::String(std::string_view value) {
  RawJSON v;
  v.kind_ = Kind::kString;
  v.text_ = QuoteJSON(value, true);
  return v;
}

RawJSON RawJSON::Array() {
  RawJSON v;
  v.kind_ = Kind::kArray;
  return v;
}

RawJSON RawJSON::Object() {
  RawJSON v;
  v.kind_ = Kind::kObject;
  return v;
}

Result<RawJSON> RawJSON::Parse(std::string_view text) { return RawParser(text).Document(true); }

// Text after the first value is not looked at, so {} followed by anything gives the empty object.
Result<RawJSON> RawJSON::ParseFirst(std::string_view text) { return RawParser(text).Document(false); }

// Decodes anew on each call; keep the result when it is needed repeatedly.
std::string RawJSON::StringValue() const {
  if (kind_ != Kind::kString) return {};
  return DecodeLiteral(text_);
}

const RawJSON* RawJSON::Find(std::string_view key) const {
  // Searches from the back, so the last of several equal keys wins, as in ToTree and
  // WriteCanonical. The pointer holds until the members change.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

void RawJSON::PutFirst(std::string_view key, RawJSON value) {
  // Removes all members with this key, so no duplicate is left behind the new one. `key` must not
  // point into a member of this object, because it is read again after the erase.
  std::erase_if(members_, [&](const RawMember& m) { return m.key == key; });
  members_.insert(members_.begin(), RawMember{std::string(key), QuoteJSON(key, true), std::move(value)});
}

// Does not look at or change the kind, and Write puts out items for arrays only, so call it on an
// array.
void RawJSON::Append(RawJSON item) { items_.push_back(std::move(item)); }

void RawJSON::Put(std::string_view key, RawJSON value) {
  for (RawMember& m : members_) {
    if (m.key == key) {
      // Only the value changes: the member keeps its place and its key's original spelling.
      m.value = std::move(value);
      return;
    }
  }
  members_.push_back(RawMember{std::string(key), QuoteJSON(key, true), std::move(value)});
}

// Starts at the current position in `out` without indenting first; the parent has already written
// the line break and indent for this value.
void RawJSON::Write(std::string& out, std::string_view indent, int depth, bool escape_html) const {
  auto newline = [&](int d) {
    out.push_back('\n');
    for (int i = 0; i < d; ++i) out.append(indent);
  };
  switch (kind_) {
    case Kind::kNull: out += "null"; return;
    case Kind::kBool: out += bool_ ? "true" : "false"; return;
    case Kind::kNumber: out += text_; return;
    case Kind::kString:
      if (escape_html) {
        AppendHTMLEscaped(out, text_);
      } else {
        out += text_;
      }
      return;
    case Kind::kArray:
      if (items_.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (!indent.empty()) newline(depth + 1);
        items_[i].Write(out, indent, depth + 1, escape_html);
      }
      if (!indent.empty()) newline(depth);
      out.push_back(']');
      return;
    case Kind::kObject:
      if (members_.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (!indent.empty()) newline(depth + 1);
        if (escape_html) {
          AppendHTMLEscaped(out, members_[i].raw_key);
        } else {
          out += members_[i].raw_key;
        }
        out += indent.empty() ? ":" : ": ";
        members_[i].value.Write(out, indent, depth + 1, escape_html);
      }
      if (!indent.empty()) newline(depth);
      out.push_back('}');
      return;
  }
}

void RawJSON::WriteCanonical(std::string& out) const {
  switch (kind_) {
    case Kind::kString:
      AppendQuoted(out, StringValue(), true);
      return;
    case Kind::kArray:
      out.push_back('[');
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out.push_back(',');
        items_[i].WriteCanonical(out);
      }
      out.push_back(']');
      return;
    case Kind::kObject: {
      // Later members win over earlier ones with the same key, as in a decoded map.
      std::map<std::string, const RawJSON*> sorted;
      // Holds pointers into this tree, so no subtree is copied for the sorting. std::string orders
      // by unsigned byte, which fixes the order of keys outside ASCII as well.
      for (const RawMember& m : members_) sorted[m.key] = &m.value;
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : sorted) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, key, true);
        out.push_back(':');
        value->WriteCanonical(out);
      }
      out.push_back('}');
      return;
    }
    // Null, booleans and numbers have no alternative form here; numbers keep their literal, so 1
    // and 1.0 stay different.
    default:
      Write(out, "", 0, false);
  }
}

std::string RawJSON::CanonicalCompact() const {
  std::string out;
  WriteCanonical(out);
  return out;
}

std::string RawJSON::Compact(bool escape_html) const {
  std::string out;
  Write(out, "", 0, escape_html);
  return out;
}

std::string RawJSON::Indent(std::string_view indent, bool escape_html) const {
  std::string out;
  // Write takes an empty indent to mean compact, so four blanks stand in for it and the result is
  // indented in either case.
  Write(out, indent.empty() ? "    " : indent, 0, escape_html);
  return out;
}

}  // namespace quintaro::core
