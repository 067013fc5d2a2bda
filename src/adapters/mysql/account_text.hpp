#pragma once
// What a settings or account save may put in configplataformaloja's text columns, checked before
// anything is written. The columns are latin1 (Windows-1252): a character outside the code page or
// a value past a column's length would fail the statement in strict mode with the database's own
// text, after other columns of the same save may already have been written.
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quintaro::mysql {

// (column, value) pairs as a writer is about to bind them. Columns the check does not know (the
// byte columns TOKEN, REFRESHTOKEN, AUTORIZATIONCODEVERIFIER) pass as they are.
using AccountTexts = std::vector<std::pair<std::string_view, std::string_view>>;

// The first value a column cannot hold, as ports::SettingRefused with a Portuguese text naming the
// field as the operator knows it.
core::Result<void> checkAccountTexts(const AccountTexts& texts);

}  // namespace quintaro::mysql
