// Private-data decryption: the platform's batch endpoint opens the "ENC_" texts of an order
// document; the program holds no key.
#include <algorithm>

#include "core/json.hpp"
#include "platform/opendelivery/client.hpp"

namespace quintaro::opendelivery {

using core::Fail;
using core::RawJSON;

namespace {

// The prefix alone decides, so the bare text "ENC_" counts too. The walks below hand over values,
// not object keys, so a key with this prefix is left alone.
bool IsEncrypted(const RawJSON& v) {
  return v.kind() == RawJSON::Kind::kString && v.StringValue().starts_with("ENC_");
}

// An object's members in ascending byte order of their keys, a repeated key by its last value.
std::vector<const RawJSON*> SortedValues(const RawJSON& obj) {
  std::vector<const core::RawMember*> ms;
  for (const auto& m : obj.members()) ms.push_back(&m);
  // The sort must be stable: equal keys stay in document order, so the last of a run is the last
  // one written. For {"b":1,"a":2,"b":3} the order is 2, 1, 3, and the check below skips the 1.
  std::stable_sort(ms.begin(), ms.end(), [](auto* a, auto* b) { return a->key < b->key; });
  std::vector<const RawJSON*> out;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    if (i + 1 < ms.size() && ms[i + 1]->key == ms[i]->key) continue;
    out.push_back(&ms[i]->value);
  }
  return out;
}

}  // namespace

// Appends each distinct encrypted text to the list in the order first met, which decides how the
// texts are split into batches.
void collectEncrypted(const RawJSON& doc, std::vector<std::string>& list) {
  // Depth first without recursion: documents may nest as deep as the reader allows.
  std::vector<const RawJSON*> stack{&doc};
  while (!stack.empty()) {
    const RawJSON* v = stack.back();
    stack.pop_back();
    if (v->IsObject()) {
      const auto vals = SortedValues(*v);
      // The stack returns the last push first, so children go on in reverse to come off in
      // ascending key order. Arrays do the same to keep their item order.
      for (auto it = vals.rbegin(); it != vals.rend(); ++it) stack.push_back(*it);
    } else if (v->IsArray()) {
      for (auto it = v->items().rbegin(); it != v->items().rend(); ++it) stack.push_back(&*it);
    } else if (IsEncrypted(*v)) {
      std::string s = v->StringValue();
      if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
    }
  }
}

// Rewrites in place, in no particular order, and also reaches repeated keys that the collecting
// walk skips. Texts absent from the map stay encrypted.
void replaceEncrypted(RawJSON& doc, const std::map<std::string, std::string>& plain) {
  std::vector<RawJSON*> stack{&doc};
  while (!stack.empty()) {
    RawJSON* v = stack.back();
    stack.pop_back();
    if (v->IsObject()) {
      for (auto& m : v->members()) stack.push_back(&m.value);
    } else if (v->IsArray()) {
      for (auto& item : v->items()) stack.push_back(&item);
    } else if (IsEncrypted(*v)) {
      // The value has already left the stack, so a plain text that itself starts with "ENC_" is
      // not looked up again.
      if (auto it = plain.find(v->StringValue()); it != plain.end()) *v = RawJSON::String(it->second);
    }
  }
}

// Returns the opened texts by cipher text. A text the endpoint could not open is left out of the
// map, while a bad status or a malformed reply fails the whole batch.
core::Result<std::map<std::string, std::string>> Client::batchDecrypt(const core::Context& ctx,
                                                                      const std::vector<std::string>& values) {
  core::OrderedJson infos = core::OrderedJson::array();
  for (const auto& v : values) infos.push_back(core::OrderedJson{{"cipherText", v}});
  core::OrderedJson body = core::OrderedJson::object();
  body["cipherInfos"] = std::move(infos);
  // A refused token is dropped: the next request fetches a new one.
  kit::Call call("POST", spec_.ResourcePath + "/batchDecrypt", kDecryptReplyBytes, kit::On401::DropAndFail);
  call.body = core::WriteJSON(body);
  call.headers.Set("Content-Type", "application/json");
  call.headers.Set("Accept", "application/json");
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& resp = sent->resp;
  if (resp.status != 200) return kit::Refused("batchDecrypt: ", resp);

  // Collected in one lambda so that every decoding failure gets the same prefix below.
  auto decode = [&]() -> core::Result<std::map<std::string, std::string>> {
    auto doc = core::ParseJSON(resp.body);
    if (!doc) return std::unexpected(doc.error());
    auto list = core::GetArray(*doc, "plainInfos");
    if (!list) return std::unexpected(list.error());
    std::map<std::string, std::string> out;
    // A reply without the list means nothing was opened, not an error.
    if (!*list) return out;
    for (const auto& e : **list) {
      if (!e.is_object()) return Fail("plainInfos: entry is not an object");
      auto cipher = core::GetString(e, "cipherText");
      if (!cipher) return std::unexpected(cipher.error());
      auto text = core::GetString(e, "plainText");
      if (!text) return std::unexpected(text.error());
      auto code = core::GetInt(e, "errorCode");
      if (!code) return std::unexpected(code.error());
      // Testing for empty here also covers absent fields, which makes the dereferences below
      // valid.
      if (code->value_or(0) != 0 || cipher->value_or("").empty() || text->value_or("").empty()) continue;
      out[**cipher] = **text;
    }
    return out;
  };
  auto out = decode();
  if (!out) return core::WrapFail("batchDecrypt decode", out.error());
  return out;
}

// Falls back to the text exactly as received whenever nothing can be replaced, so callers get a
// document in every case.
std::string Client::DecryptPrivateData(const core::Context& ctx, std::string_view doc) {
  if (!spec_.DecryptPrivateData) return std::string(doc);
  auto root = RawJSON::ParseFirst(doc);
  if (!root) return std::string(doc);
  std::vector<std::string> found;
  collectEncrypted(*root, found);
  if (found.empty()) return std::string(doc);

  std::map<std::string, std::string> plain;
  // With a batch size of 50, 120 texts go out as 0 to 49, 50 to 99 and 100 to 119; the min keeps
  // the last range inside the list.
  for (std::size_t i = 0; i < found.size(); i += kDecryptBatch) {
    const std::vector<std::string> batch(found.begin() + static_cast<std::ptrdiff_t>(i),
                                         found.begin() + static_cast<std::ptrdiff_t>(std::min(found.size(), i + kDecryptBatch)));
    auto got = batchDecrypt(ctx, batch);
    if (!got) {
      log(ctx).Warn("decifragem dos dados do cliente falhou — pedido segue sem eles",
                    {{"err", got.error()}, {"code", "OD_FETCH_FAIL"}});
      // One failed batch also gives up what earlier batches opened, so a document is not left half
      // replaced by a failure.
      return std::string(doc);
    }
    plain.merge(*got);
  }
  // Returning early keeps the original bytes; the canonical form below would reorder keys for no
  // gain.
  if (plain.empty()) return std::string(doc);
  replaceEncrypted(*root, plain);
  std::string out = root->CanonicalCompact();
  log(ctx).Info("dados do cliente decifrados", {{"campos", plain.size()}, {"cifrados", found.size()}});
  return out;
}

}  // namespace quintaro::opendelivery
