#pragma once
// Literal SQL text for the ERP's replication queue, which replays statements as plain text.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::mysql {

// The text as a MySQL string literal: in single quotes, with NUL, line feed, carriage return,
// Ctrl-Z and backslash escaped by a backslash and the single quote doubled (''). Doubling, rather
// than a backslash, keeps the literal closed even on a server that runs with NO_BACKSLASH_ESCAPES.
// Every other byte, UTF-8 sequences included, is copied unchanged.
std::string sqlQuote(std::string_view text);

// A server error about a value being written can quote a piece of it ("Incorrect string value:
// '\xF0...'"), and that value may be a password or a token: the text is cut before the first
// quote. An error with no quote is returned as it is, its identity kept.
core::Error withoutQuotedValue(const core::Error& err);

// An identifier in backticks, each backtick inside it doubled.
std::string quoteIdent(std::string_view name);

}  // namespace quintaro::mysql
