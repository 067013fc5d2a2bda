// The status follow-up of a stored order: the platform's status and stage turned into a letter,
// the customer's contact completed, and the kit's follow-up rule under Delivery Much's table.
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/deliverymuch/worker_pass.hpp"
#include "platform/kit/follow_up.hpp"
#include "platform/kit/follow_up_step.hpp"
#include "platform/kit/parser.hpp"

namespace quintaro::deliverymuch::detail {

namespace {

// The follow-up's word is the letter mapDMStatus gave.
char Letter(std::string_view word) { return word.size() == 1 && std::string_view("CVF").contains(word[0]) ? word[0] : '\0'; }
// Only an ended order ("CLOSED" or stage "DELIVERED", both mapping to F) reaches the ERP sale.
char Sale(std::string_view word) { return word == "F" ? 'F' : '\0'; }

// Pending and approved orders move only through the import and the order loops, except that an
// order ended on the platform before the ERP took it is concluded without a sale; a platform
// acceptance releases a pending order whatever the automatic-acceptance switch.
constexpr kit::FollowUpRules kFollowUp{
    .letter = Letter, .sale = Sale, .frozen = "XPA", .conclude_pending_on = "F", .release_needs_switch = false};

// The letter is audited whether or not the write changed a row. A release leaves the letter "P"
// until the ERP takes the order, so it repeats on every pass meanwhile.
constexpr kit::FollowUpTexts kFollowUpTexts{
    .raise_fail_log = "set status falhou",
    .raise_fail_code = "DM_STATUS_UPDATE_FAIL",
    .raise_fail_fields = kit::LetterFields::None,
    .raised_log = "",
    .raised_code = "",
    .raised_info = "synced from DM {}",
    .audit_unchanged = true,
    .sale_fail_log = "sincronização de status do movimento falhou",
    .sale_fail_code = "DM_MOVIMENTO_SYNC_FAIL",
    .sale_fail_names_status = false,
    .sale_fail_audited = false,
    .sale_log = "",
    .sale_info = "",
    .conclude_fail_log = "set status falhou",
    .conclude_fail_code = "DM_STATUS_UPDATE_FAIL",
    .conclude_fail_fields = kit::LetterFields::None,
    .concluded_log = "pedido concluído na plataforma antes do import — fica sem venda",
    .concluded_info = "DM {} antes do import do Tavelo, concluído sem venda",
    .release_log = "",
    .release_code = "",
    .release_names_status = false,
    .release_info = "DM accepted -> ERP import",
    .import_fail_log = "auto-import para o ERP falhou",
    .import_fail_code = "DM_AUTO_IMPORT_FAIL",
    .import_fail_info = "",
};

std::string Text(const core::Json& obj, std::string_view key) {
  auto v = core::GetString(obj, key);
  return v && *v ? **v : std::string();
}

}  // namespace

char mapDMStatus(std::string_view status, std::string_view stage) {
  if (status == "CLOSED") return 'F';
  if (stage == "READY") return 'V';
  if (stage == "CONFIRMED") return 'C';
  if (stage == "DELIVERED") return 'F';
  return '\0';
}

std::optional<Contact> probeContact(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root || !root->is_object()) return std::nullopt;
  Contact c;
  auto consumer = core::GetObject(*root, "consumer");
  if (consumer && *consumer && (*consumer)->is_object()) {
    std::tie(c.DDD, c.Phone) = kit::splitPhone(Text(**consumer, "phone"));
    c.Document = kit::digitsOnly(Text(**consumer, "cpf"), 20);
  }
  if (c.Document.empty()) c.Document = kit::digitsOnly(Text(*root, "invoice_document_number"), 20);
  if (c.Phone.empty() && c.Document.empty()) return std::nullopt;
  return c;
}

void Pass::backfill(std::string_view order, const std::string& raw) {
  auto c = probeContact(raw);
  if (!c) return;
  if (auto r = store_.DMBackfillContact(ctx_, acct_, order, c->DDD, c->Phone, c->Document); !r) {
    log_.Warn("backfill de contato falhou", {{"order_id", order}, {"err", r.error()}, {"code", "DM_STATUS_UPDATE_FAIL"}});
  }
}

void Pass::syncStatusForExisting(const Probe& p, const ports::OrderStatusRef& st, const std::string& raw) {
  const std::string& id = p.ID;
  const char target = mapDMStatus(p.Status, p.Stage);
  const std::string from = core::ToUpper(core::TrimSpace(st.Status));
  if (target == '\0' || from == "R") return;
  backfill(id, raw);

  const std::string to(1, target);
  const kit::FollowUp d = kit::DecideFollowUp(kFollowUp, st.Status, to, /*auto_accept=*/false);
  const std::string report = fmt::format("{}/{}", p.Status, p.Stage);
  kit::CarryOutFollowUp(k_, kFollowUpTexts, d, id, st,
                        {.text = report,
                         .attrs = {{"platform_status", p.Status}, {"stage", p.Stage}}},
                        {.importer = deps_.Importer.get(),
                         .movimento = deps_.MovSync.get(),
                         .set_status = [&](std::string_view letter) { return store_.DMSetStatus(ctx_, acct_, id, letter); }});
}

}  // namespace quintaro::deliverymuch::detail
