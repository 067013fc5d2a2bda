/*
 * Builds quoted SQL text byte by byte, for literals and identifiers, and shortens server error
 * messages that may echo a value.
 */
#include "adapters/mysql/sql_quote.hpp"

namespace quintaro::mysql {

std::string sqlQuote(std::string_view text) {
  std::string out;
  // Room for the two quotes; escapes may still grow the string past it.
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (const char c : text) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\x1a': out += "\\Z"; break;
      case '\'': out += "''"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string quoteIdent(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('`');
  for (const char c : name) {
    // The extra backtick goes in first, then the byte itself: we`ird gives `we``ird`.
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

core::Error withoutQuotedValue(const core::Error& err) {
  const std::string& m = err.message();
  const auto q = m.find('\'');
  if (q == std::string::npos) return err;
  return core::Error(m.substr(0, q) + "...");
}

}  // namespace quintaro::mysql
