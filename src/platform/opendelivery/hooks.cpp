/*
 * Answers small questions about an order document and builds the identifiers Keeta needs from a
 * merchant id. The document functions each parse the text anew and keep no state, so they can be
 * called in any order. A document that does not read becomes a plain false or empty answer, and
 * only keetaOnboardingBody reports a failure.
 */
#include "platform/opendelivery/hooks.hpp"

#include <charconv>
#include <cstdint>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "domain/platform_code.hpp"
#include "domain/platform_endpoints.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::opendelivery {

bool orderIsPartnerLogistics(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root) return false;
  kit::Fields f;
  const core::Json* r = &*root;
  if (!r->is_object()) {
    if (!r->is_null()) return false;
    // A JSON null is read like an absent object instead of being refused, leaving no courier to
    // compare.
    r = nullptr;
  }
  const std::string by = f.Text(f.Obj(r, "delivery"), "deliveredBy");
  return !f.err && core::EqualFold(core::TrimSpace(by), "MARKETPLACE");
}

std::string orderType(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root || (!root->is_object() && !root->is_null())) return {};
  kit::Fields f;
  const std::string type = f.Text(root->is_object() ? &*root : nullptr, "type");
  return f.err ? std::string() : core::ToUpper(core::TrimSpace(type));
}

bool orderIsTakeoutOrIndoor(std::string_view doc) {
  const std::string type = orderType(doc);
  return type == "TAKEOUT" || type == "INDOOR";
}

std::string keetaMerchantUUID(std::string_view merchant_id) {
  const std::string base = domain::DefaultBaseURL(domain::kPlatformKeeta);
  std::string origin = base;
  if (const auto scheme = base.find("://"); scheme != std::string::npos) {
    if (const auto path = base.find('/', scheme + 3); path != std::string::npos) origin = base.substr(0, path);
  }
  return core::NewUUIDv5(core::kNamespaceURL, origin + "/merchant/" + core::TrimSpace(merchant_id)).String();
}

core::Result<std::string> keetaOnboardingBody(std::string_view merchant_id) {
  std::string id = core::TrimSpace(merchant_id);
  // std::from_chars does not accept a plus sign, so one is removed: "+12" reads as 12, while
  // "++12" fails the digit test below.
  if (id.starts_with('+')) id.erase(0, 1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  // The emptiness test must precede id[0]. The end test refuses "12a", where the number stops
  // early, and `ec` catches values beyond 64 bits.
  if (id.empty() || id[0] < '0' || id[0] > '9' || ec != std::errc() || end != id.data() + id.size() || v <= 0) {
    return core::Fail("merchant_id deve ser o id numérico da loja na Keeta");
  }
  // The number is written back from its parsed value, so "007" is sent as 7.
  return "{\"keetaMerchantId\":" + std::to_string(v) + "}";
}

bool keetaReadyBeforeDispatch(std::string_view doc) { return !orderIsPartnerLogistics(doc); }

}  // namespace quintaro::opendelivery
