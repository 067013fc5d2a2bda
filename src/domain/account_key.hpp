#pragma once
// Naming one marketplace account: an account id within a platform, where a blank id is the
// account "default" wherever it is stored, matched or shown.
#include <string>
#include <string_view>

namespace quintaro::domain {

// The id trimmed of white space; "default" when nothing is left.
std::string NormalizeAccountID(std::string_view account_id);

// The id exactly as given, blanks around it included; "default" when it is blank. What a
// marketplace client keeps as its own account id.
std::string AccountIDOrDefault(std::string_view account_id);

// "<platform>#<account id>", the id normalised: AccountKey("TD", "") is "TD#default".
std::string AccountKey(std::string_view platform, std::string_view account_id);

}  // namespace quintaro::domain
