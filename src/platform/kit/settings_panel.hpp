#pragma once
// What every platform's settings panel shares: the body of a save decoded (a JSON object whose
// text fields are trimmed, and the optional "active" switch), the body holding the switch alone,
// the refusal without a database and of a bad body in the family's words, and the "has_" keys
// that show whether a secret is held without showing it.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "logging/logger.hpp"

namespace quintaro::kit {

// The refusals before anything is written.
struct PanelTexts {
  std::string_view no_store;  // no database
  std::string_view bad_json;  // the context of a body that does not decode
};
// Every panel but iFood's, which keeps its own English texts.
inline constexpr PanelTexts kPanelTexts{"banco não configurado", "JSON inválido"};

struct PutBody {
  std::map<std::string, std::string, std::less<>> texts;  // every key asked for, trimmed; "" when absent
  std::optional<bool> active;

  const std::string& Text(std::string_view key) const;
  // "active" given and every text empty (or each of `keys` when given): an on/off switch and
  // nothing else.
  bool SwitchOnly(std::initializer_list<std::string_view> keys = {}) const;
};

// The body of a save: a JSON object (null reads as an empty one); each of `keys` absent, null or
// text; "active" absent, null or a boolean. Refused without a store (`has_store` false) with the
// family's text.
core::Result<PutBody> DecodePutBody(bool has_store, std::string_view body, const std::vector<std::string_view>& keys,
                                    const PanelTexts& texts);

// What the operator reads of a failed write: the store's refusal as it stands (it names the
// field); any other failure is the database's own, which goes to `log` as `message` with `code`,
// while the answer says only that the save failed.
core::Error StoreFailure(const core::Error& err, const logging::Logger& log, std::string_view message,
                         std::string_view code);

// "has_<name>": whether a secret is held, never its value.
inline void PutHas(core::OrderedJson& view, std::string_view name, std::string_view secret) {
  view["has_" + std::string(name)] = !secret.empty();
}

}  // namespace quintaro::kit
