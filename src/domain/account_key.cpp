/*
 * Turns a blank account id into the default one, trimming the id where it becomes part of a key
 * and keeping its spaces where it is handed back.
 */
#include "domain/account_key.hpp"

#include "core/utf8.hpp"
#include "domain/platform_code.hpp"

namespace quintaro::domain {

std::string NormalizeAccountID(std::string_view account_id) {
  std::string id = core::TrimSpace(account_id);
  if (id.empty()) return std::string(kDefaultAccountID);
  return id;
}

std::string AccountIDOrDefault(std::string_view account_id) {
  // The trimmed copy only decides blankness: " loja " keeps its spaces here.
  if (core::TrimSpace(account_id).empty()) return std::string(kDefaultAccountID);
  return std::string(account_id);
}

std::string AccountKey(std::string_view platform, std::string_view account_id) {
  std::string key(platform);
  key += '#';
  key += NormalizeAccountID(account_id);
  return key;
}

}  // namespace quintaro::domain
