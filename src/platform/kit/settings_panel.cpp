/*
 * Decodes the body of a settings save and turns a failed write into what the operator may read.
 * DecodePutBody fills a PutBody with one trimmed entry per requested key; SwitchOnly then reads
 * those entries through Text to tell a bare on/off switch from a real edit. StoreFailure serves
 * the step after, when the write itself has failed.
 */
#include "platform/kit/settings_panel.hpp"

#include "core/utf8.hpp"
#include "ports/errors.hpp"

namespace quintaro::kit {

const std::string& PutBody::Text(std::string_view key) const {
  // Static, because the returned reference has to outlive the call when the key is unknown.
  static const std::string kEmpty;
  auto it = texts.find(key);
  return it == texts.end() ? kEmpty : it->second;
}

bool PutBody::SwitchOnly(std::initializer_list<std::string_view> keys) const {
  // This tests whether the switch was given, not its value: active holding false goes on to the
  // texts.
  if (!active) return false;
  if (keys.size() == 0) {
    for (const auto& [_, v] : texts) {
      if (!v.empty()) return false;
    }
    return true;
  }
  for (auto key : keys) {
    if (!Text(key).empty()) return false;
  }
  return true;
}

core::Error StoreFailure(const core::Error& err, const logging::Logger& log, std::string_view message,
                         std::string_view code) {
  if (core::Is(err, ports::ErrSettingRefused)) return err;
  log.Error(message, {{"err", err}, {"code", code}});
  return core::Error(std::string(ports::kSettingsSaveFailed));
}

core::Result<PutBody> DecodePutBody(bool has_store, std::string_view body, const std::vector<std::string_view>& keys,
                                    const PanelTexts& t) {
  // Comes before parsing, so without a store even a malformed body gets the no_store text.
  if (!has_store) return core::Fail("{}", t.no_store);
  auto doc = core::ParseJSON(body);
  if (!doc) return core::WrapFail(t.bad_json, doc.error());
  if (doc->is_null()) *doc = core::Json::object();  // null reads as an empty record
  PutBody out;
  for (auto key : keys) {
    auto v = core::GetString(*doc, key);
    if (!v) return core::WrapFail(t.bad_json, v.error());
    out.texts.emplace(std::string(key), core::TrimSpace(v->value_or("")));
  }
  auto active = core::GetBool(*doc, "active");
  if (!active) return core::WrapFail(t.bad_json, active.error());
  out.active = *active;
  return out;
}

}  // namespace quintaro::kit
