/*
 * Builds one constant row of import settings per ordering platform and hands it out by family.
 * Each builder starts from a row holding only its identity, then overrides the struct defaults
 * that do not fit, so a setting a builder leaves out has the header's default. The rows are
 * gathered once in a static table, which lookups index by the enum's value. Error prefixes are
 * derived from a row separately, since one family's prefix depends on the platform code passed in.
 */
#include "adapters/mysql/platform_policy.hpp"

#include <array>

#include <fmt/format.h>

namespace quintaro::mysql {
namespace {

// The row keeps views, not copies, so the three texts must outlive the table; the string literals
// passed by the builders do.
ImportPolicy base(ImportFamily f, std::string_view code, std::string_view prefix, std::string_view op) {
  ImportPolicy p{};
  p.family = f;
  p.code = code;
  p.err_prefix = prefix;
  p.op = op;
  return p;
}

ImportPolicy openDelivery() {
  ImportPolicy p = base(ImportFamily::kOpenDelivery, "", "", "od_apply_order");
  p.split_montagens = true;
  p.flags.adjust = true;
  p.flags.synthesize = false;
  p.scheduling_routing = true;
  p.writes_mesa = true;
  p.writes_comanda = true;
  p.status_ifood = "PLACED";
  p.montagem_code = true;
  p.card_tx_columns = true;
  p.store_card = true;
  p.bumps_attempts = true;
  p.insert_det_text = "insert det linha";
  p.insert_pag_text = "insert pag line";
  p.clear_det_op = "od_clear_det";
  p.clear_det_attrs = kLogPlatform | kLogTable | kLogCodMov | kLogRowsDeleted;
  // Replaces the default set rather than adding to it, so the four default attributes are repeated
  // beside kLogPlatform: 1 + 16 + 32 + 64 + 128 = 241.
  p.committed_attrs = kLogPlatform | kLogOrderID | kLogItemCount | kLogPaymentCount | kLogDuration;
  p.failed_names_platform = true;
  return p;
}

ImportPolicy ifood() {
  ImportPolicy p = base(ImportFamily::kIFood, "IF", "ifood", "ifood_apply_order");
  p.key_by_account = false;
  p.flags.adjust = true;
  p.flags.synthesize = false;
  p.note_unimportable = true;
  p.scheduling_routing = true;
  p.order_count_note = true;
  p.status_ifood = "PLACED";
  p.own_payment_tipo = true;
  p.bumps_attempts = true;
  p.insert_det_text = "insert det line";
  p.insert_pag_text = "insert pag line";
  p.clear_det_op = "ifood_clear_det";
  p.clear_pag_op = "ifood_clear_pag";
  p.clear_det_attrs = kLogTable | kLogCodMov | kLogRowsDeleted;
  return p;
}

ImportPolicy aiqfome() {
  ImportPolicy p = base(ImportFamily::kAiqFome, "AF", "af", "af_apply_order");
  p.flags.adjust = true;
  p.flags.synthesize = true;
  p.writes_localizador = false;
  p.fail_on_line_id = false;
  p.insert_det_text = "insert det linha";
  p.insert_pag_text = "insert pag line";
  // Leaves kLogPaymentCount out of the default set: 240 - 64 = 176.
  p.committed_attrs = kLogOrderID | kLogItemCount | kLogDuration;
  return p;
}

ImportPolicy anotaAi() {
  ImportPolicy p = base(ImportFamily::kAnotaAi, "AA", "aa", "aa_apply_order");
  p.flags.adjust = false;
  p.flags.synthesize = false;
  p.scheduling_routing = true;
  p.writes_mesa = true;
  p.fail_on_line_id = false;
  p.insert_det_text = "insert det linha";
  p.insert_pag_text = "insert pag line";
  p.committed_attrs = kLogOrderID | kLogItemCount | kLogDuration;
  return p;
}

ImportPolicy deliveryDireto() {
  ImportPolicy p = base(ImportFamily::kDeliveryDireto, "DD", "dd", "dd_apply_order");
  p.flags.adjust = true;
  p.flags.synthesize = false;
  p.insert_det_text = "insert det linha";
  p.insert_pag_text = "insert pag line";
  p.clear_det_op = "dd_clear_det";
  p.clear_det_attrs = kLogCodMov | kLogRowsDeleted;
  return p;
}

ImportPolicy deliveryMuch() {
  ImportPolicy p = base(ImportFamily::kDeliveryMuch, "DM", "dm", "dm_apply_order");
  p.flags.adjust = true;
  p.flags.synthesize = false;
  p.writes_entrega = false;
  p.writes_agendado = false;
  p.fail_on_line_id = false;
  p.insert_det_text = "insert det";
  p.insert_pag_text = "insert pag";
  p.committed_attrs = kLogOrderID | kLogDuration;
  return p;
}

// Entries must stand in the enum's declaration order, because the lookup uses no other key. The
// table is built on the first call, and C++ makes that initialisation thread-safe.
const std::array<ImportPolicy, 6>& policies() {
  static const std::array<ImportPolicy, 6> table = {openDelivery(), ifood(),          aiqfome(),
                                                    anotaAi(),      deliveryDireto(), deliveryMuch()};
  return table;
}

}  // namespace

// kAnotaAi has the value 3 and so gets the fourth entry. The reference stays valid until static
// destruction at program exit.
const ImportPolicy& importPolicy(ImportFamily f) { return policies()[static_cast<std::size_t>(f)]; }

// Open Delivery's own err_prefix is empty, hence the branch: platform "TD" gives "od[TD]". For the
// other families platform is ignored, so iFood gives "ifood" whatever is passed.
std::string importErrPrefix(const ImportPolicy& p, std::string_view platform) {
  if (p.family == ImportFamily::kOpenDelivery) return fmt::format("od[{}]", platform);
  return std::string(p.err_prefix);
}

}  // namespace quintaro::mysql
