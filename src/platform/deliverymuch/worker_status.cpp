// The status follow-up of a stored order: the platform's status and stage turned into a letter,
// the customer's contact completed, and the kit's follow-up rule under Delivery Much's table.
#include <fmt/format.h>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/deliverymuch/worker_pass.hpp"
#include "platform/kit/follow_up.hpp"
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
  switch (d.action) {
    case kit::FollowUpAction::None:
      return;
    case kit::FollowUpAction::Release:
      return release(id, st.COD);
    case kit::FollowUpAction::ConcludeBeforeImport:
    case kit::FollowUpAction::Raise:
      break;
  }
  const bool concluded = d.action == kit::FollowUpAction::ConcludeBeforeImport;
  const std::string letter(1, d.letter);
  if (auto r = store_.DMSetStatus(ctx_, acct_, id, letter); !r) {
    log_.Warn("set status falhou", {{"order_id", id}, {"err", r.error()}, {"code", "DM_STATUS_UPDATE_FAIL"}});
    return;
  }
  if (concluded) {
    log_.Info("pedido concluído na plataforma antes do import — fica sem venda", {{"order_id", id},
                                                                                 {"platform_status", p.Status},
                                                                                 {"stage", p.Stage},
                                                                                 {"from_status", from},
                                                                                 {"to_status", "F"},
                                                                                 {"code", "ORDER_CONCLUDED_BEFORE_IMPORT"}});
  }
  ports::AuditEntry a =
      concluded ? k_.Entry(id, "order_concluded_before_import", ports::kAuditInternal,
                           fmt::format("DM {}/{} antes do import do Tavelo, concluído sem venda", p.Status, p.Stage))
                : k_.Entry(id, "status_change", ports::kAuditInternal, fmt::format("synced from DM {}/{}", p.Status, p.Stage));
  a.StatusDe = from;
  a.StatusPara = letter;
  k_.Log(std::move(a));

  if (concluded || !deps_.MovSync || d.sale == '\0') return;
  if (auto r = deps_.MovSync->SetMovimentoStatusIFoodByCODPedido(ctx_, id, std::string(1, d.sale)); !r) {
    log_.Warn("sincronização de status do movimento falhou",
              {{"order_id", id}, {"err", r.error()}, {"code", "DM_MOVIMENTO_SYNC_FAIL"}});
  }
}

// The platform accepted an order the ERP has not taken yet: release it. The letter stays "P" until
// the ERP takes it, so this repeats on every pass meanwhile.
void Pass::release(std::string_view order, std::int64_t cod) {
  if (!deps_.Importer || cod <= 0) return;
  k_.Audit(order, "auto_import", ports::kAuditInternal, "DM accepted -> ERP import");
  if (auto r = deps_.Importer->RequestERPImport(ctx_, cod); !r) {
    log_.Warn("auto-import para o ERP falhou",
              {{"order_id", order}, {"cod", cod}, {"err", r.error()}, {"code", "DM_AUTO_IMPORT_FAIL"}});
    k_.Audit(order, "auto_import", ports::kAuditError, r.error().message());
  }
}

}  // namespace quintaro::deliverymuch::detail
