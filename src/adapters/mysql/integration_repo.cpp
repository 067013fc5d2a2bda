/*
 * Gives the order integration one repository object and maps its methods to the free functions
 * that hold the SQL. What it adds is the choice of key, platform code and policy: iFood orders are
 * found by order id alone, those of the other families by account as well. Imports, placeholders
 * and remembered cancellations meet in three private methods, apply, placeholder and
 * rememberCancellation, which share the order locks and the terminal's server name. A placeholder
 * has to exist before an order is applied. Methods ending in ByCOD address a row by its number
 * instead of its order id.
 */
#include "adapters/mysql/integration_repo.hpp"

#include <chrono>

#include "adapters/mysql/archive_order.hpp"
#include "adapters/mysql/import_order.hpp"
#include "adapters/mysql/lifecycle_queries.hpp"
#include "adapters/mysql/order_queries.hpp"
#include "adapters/mysql/payment_defaults.hpp"
#include "adapters/mysql/platform_accounts.hpp"
#include "adapters/mysql/raw_order_json.hpp"
#include "adapters/mysql/retention_purge.hpp"
#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/status_ops.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {

namespace {

// The PLATAFORMA values of the families with a fixed code. They are stored in the rows and
// compared in queries, so changing one would cut the program off from the orders already saved.
// Open Delivery has no constant, as its callers pass the code.
constexpr std::string_view kIFood = "IF";
constexpr std::string_view kAiqFome = "AF";
constexpr std::string_view kAnotaAi = "AA";
constexpr std::string_view kDeliveryDireto = "DD";
constexpr std::string_view kDeliveryMuch = "DM";

// The SET part of an update, handed to updateOrderRows with one bound value for the one question
// mark. STATUS is the order's state in the integration, STATUSIFOOD the state reported by the
// platform, and the two are changed separately.
constexpr std::string_view kSetStatus = "STATUS = ?";
constexpr std::string_view kSetStatusIFood = "STATUSIFOOD = ?";

// Limits how long an unreachable database can hold up NewIntegrationRepo.
constexpr auto kStartupReloadDeadline = std::chrono::seconds(30);

}  // namespace

// Base classes are initialised before members, so AccountSettings gets the pool while the
// parameter still holds it; after the move into db_ the parameter is empty. payRes_ and montagem_
// are built from db_, so the class has to declare db_ before them, whatever the order written
// here.
IntegrationRepo::IntegrationRepo(std::shared_ptr<Pool> db, std::string servidor, Switch rotear_agendamento,
                                 Switch exibir_pedidos_na_loja)
    : AccountSettings(db),
      db_(std::move(db)),
      servidor_(std::move(servidor)),
      payRes_(db_),
      rotearAgendamento_(std::move(rotear_agendamento)),
      exibirPedidosNaLoja_(std::move(exibir_pedidos_na_loja)),
      montagem_([db = db_](const core::Context& ctx) {
        // The lambda holds its own shared pointer to the pool and does not use this, so the probe
        // keeps the pool alive and does not depend on the repository's address.
        return columnExistsErr(ctx, *db, "ifooddetmovimento", "CODMONTAGEM");
      }) {}

// The way to get a repository that is ready for use: it settles the server name and loads the
// payment types before the caller sees the object. Constructing the class directly skips both
// steps.
std::shared_ptr<IntegrationRepo> NewIntegrationRepo(std::shared_ptr<Pool> db, std::string_view servidor,
                                                    IntegrationRepo::Switch rotear_agendamento,
                                                    IntegrationRepo::Switch exibir_pedidos_na_loja) {
  std::string name = core::TrimSpace(servidor);
  // Keeps the rule that the server name is never empty, on which ImportDeps relies. A name of
  // spaces only counts as missing, because it was trimmed first.
  if (name.empty()) name = "localhost";
  auto repo = std::make_shared<IntegrationRepo>(std::move(db), std::move(name), std::move(rotear_agendamento),
                                                std::move(exibir_pedidos_na_loja));
  // There is no caller's context at start-up, so the reload runs on a background context with its
  // own deadline. The repository is returned however the reload ends; a failure here does not stop
  // the program from starting.
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kStartupReloadDeadline);
  repo->PaymentResolver().Reload(ctx);
  cancel();
  return repo;
}

// ---- Import and placeholder ----

core::Result<void> IntegrationRepo::apply(const core::Context& ctx, ImportFamily family, std::string_view platform,
                                          std::string_view acct, std::string_view order, std::string_view raw,
                                          const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) {
  // The family selects the policy, and the policy holds what differs between platforms, so the
  // steps below are the same for all six.
  const ImportPolicy& policy = importPolicy(family);
  // Mostly references to this object's members, built for one call. Nothing may keep deps after
  // the call returns. The locks have to be the member and not a new object, otherwise two imports
  // in this program would not see each other.
  const ImportDeps deps{*db_, orderLocks_, servidor_, payRes_, montagem_, rotearAgendamento_, exibirPedidosNaLoja_};
  // applyReceivedOrder takes patch, lines and payments by value, so what it changes are copies.
  // The caller's order stays as parsed and can be given to a retry.
  auto r = applyReceivedOrder(ctx, deps, policy, platform, acct, order, raw, patch, lines, payments);
  // An order another import already finished is not a failed attempt.
  if (!r && policy.bumps_attempts && !core::Is(r.error(), ports::ErrOrderAlreadyImported)) {
    // The Open Delivery policy has no code of its own, so the caller's is used: "TD" counts on TD
    // rows. The other families use their fixed code. The counter is raised after the import has
    // returned, and the import's error is returned unchanged whatever happens here.
    bumpTentativas(ctx, *db_, policy.code.empty() ? platform : policy.code, order);
  }
  return r;
}

// iFood rows are the order's whatever their account; the other families' rows are per account.
OrderKey IntegrationRepo::firstRowKey(std::string_view platform, std::string_view acct, std::string_view order) {
  // An iFood order archived under "outra" therefore blocks the same id arriving for "loja1", while
  // a "TD" order archived under "loja2" does not block that id for the default account.
  return platform == kIFood ? anyAccountKey(platform, order) : accountKey(platform, acct, order);
}

// Common path of the placeholder methods. It succeeds when it writes the row and also when a live
// row is already there, so an event seen twice does no harm. An order that is archived or already
// has an ERP sale gives ports::ErrOrderAlreadyImported.
core::Result<void> IntegrationRepo::placeholder(const core::Context& ctx, std::string_view platform,
                                                std::string_view acct, std::string_view order,
                                                std::string_view event) {
  // The account is passed twice in effect: inside the key it decides which rows count as the same
  // order, and as acct it is the value stored in the new row. For iFood only the second use
  // applies.
  return insertPlaceholderIfAbsent(ctx, *db_, orderLocks_, servidor_, firstRowKey(platform, acct, order), acct, event);
}

// Covers a cancellation that arrives before its order. It writes the order's first row as already
// cancelled, so that the order cannot be imported when it does arrive.
core::Result<bool> IntegrationRepo::rememberCancellation(const core::Context& ctx, std::string_view platform,
                                                         std::string_view acct, std::string_view order,
                                                         std::string_view event) {
  // The row starts with STATUS "R" and STATUSIFOOD "CANCELLED" instead of "X". An import goes on
  // only from "X", and a later placeholder finds the row and leaves it, so the cancellation lasts.
  auto r = insertFirstRowIfUnknown(ctx, *db_, orderLocks_, servidor_, firstRowKey(platform, acct, order), acct, event,
                                   FirstRow::kCancelled);
  if (!r) return std::unexpected(r.error());
  // True only when this call wrote the row. False is no failure: the order has a live row, is
  // archived or has a sale. With a live row the caller still has to mark that row cancelled
  // itself.
  return *r == FirstRowOutcome::kWritten;
}

// The platform is a parameter because the Open Delivery methods serve whichever code the caller
// uses. The methods of the other families below fix the code and are otherwise the same.
core::Result<bool> IntegrationRepo::ODRememberCancellation(const core::Context& ctx, std::string_view platform,
                                                           std::string_view acct, std::string_view order,
                                                           std::string_view event) {
  return rememberCancellation(ctx, platform, acct, order, event);
}
// The account is only written to the new row. A row of this order under any other account is
// enough to make the answer false.
core::Result<bool> IntegrationRepo::IFoodRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                              std::string_view order, std::string_view event) {
  return rememberCancellation(ctx, kIFood, acct, order, event);
}
// From here on the account is part of the order's identity again: a row with the same id under
// another account does not count as this order.
core::Result<bool> IntegrationRepo::AFRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                           std::string_view order, std::string_view event) {
  return rememberCancellation(ctx, kAiqFome, acct, order, event);
}
core::Result<bool> IntegrationRepo::AARememberCancellation(const core::Context& ctx, std::string_view acct,
                                                           std::string_view order, std::string_view event) {
  return rememberCancellation(ctx, kAnotaAi, acct, order, event);
}
core::Result<bool> IntegrationRepo::DDRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                           std::string_view order, std::string_view event) {
  return rememberCancellation(ctx, kDeliveryDireto, acct, order, event);
}
core::Result<bool> IntegrationRepo::DMRememberCancellation(const core::Context& ctx, std::string_view acct,
                                                           std::string_view order, std::string_view event) {
  return rememberCancellation(ctx, kDeliveryMuch, acct, order, event);
}

// Needs the placeholder written by ODInsertPlaceholder for the same platform and account; without
// it the import fails while reading the header's COD and writes nothing. A blank account stands
// for "default" in both calls.
core::Result<void> IntegrationRepo::ODApplyReceivedOrder(const core::Context& ctx, std::string_view platform,
                                                         std::string_view acct, std::string_view order,
                                                         std::string_view raw,
                                                         const domain::OpenDeliveryOrderPatch& patch,
                                                         const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                         const std::vector<domain::IFoodPayment>& payments) {
  return apply(ctx, ImportFamily::kOpenDelivery, platform, acct, order, raw, patch, lines, payments);
}
// There is no account parameter, and the empty one passed on is not a request for the default
// account: the header is found by order id, even when its placeholder was stored under another
// account. The account in that row stays as it is.
core::Result<void> IntegrationRepo::IFoodApplyReceivedOrder(const core::Context& ctx, std::string_view order,
                                                            std::string_view raw,
                                                            const domain::OpenDeliveryOrderPatch& patch,
                                                            const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                            const std::vector<domain::IFoodPayment>& payments) {
  return apply(ctx, ImportFamily::kIFood, kIFood, "", order, raw, patch, lines, payments);
}
// Under this policy the header receives neither table number nor IDPEDIDOTMP, even when the patch
// has both, so a caller cannot count on finding them in the row.
core::Result<void> IntegrationRepo::AFApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                         std::string_view order, std::string_view raw,
                                                         const domain::OpenDeliveryOrderPatch& patch,
                                                         const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                         const std::vector<domain::IFoodPayment>& payments) {
  return apply(ctx, ImportFamily::kAiqFome, kAiqFome, acct, order, raw, patch, lines, payments);
}
// The policy here keeps the patch's table number, so Mesa "12" is stored as 12, but the tab number
// is dropped.
core::Result<void> IntegrationRepo::AAApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                         std::string_view order, std::string_view raw,
                                                         const domain::OpenDeliveryOrderPatch& patch,
                                                         const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                         const std::vector<domain::IFoodPayment>& payments) {
  return apply(ctx, ImportFamily::kAnotaAi, kAnotaAi, acct, order, raw, patch, lines, payments);
}
// The family value selects the policy and the code names the rows. The two arguments have to
// belong together, as nothing in apply compares them.
core::Result<void> IntegrationRepo::DDApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                         std::string_view order, std::string_view raw,
                                                         const domain::OpenDeliveryOrderPatch& patch,
                                                         const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                         const std::vector<domain::IFoodPayment>& payments) {
  return apply(ctx, ImportFamily::kDeliveryDireto, kDeliveryDireto, acct, order, raw, patch, lines, payments);
}
// A failed import of this family does not raise NUMTENTATIVAS, because its policy leaves
// bumps_attempts off; a caller cannot use the counter to limit retries. The delivery time of the
// patch is not stored either.
core::Result<void> IntegrationRepo::DMApplyReceivedOrder(const core::Context& ctx, std::string_view acct,
                                                         std::string_view order, std::string_view raw,
                                                         const domain::OpenDeliveryOrderPatch& patch,
                                                         const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                                         const std::vector<domain::IFoodPayment>& payments) {
  return apply(ctx, ImportFamily::kDeliveryMuch, kDeliveryMuch, acct, order, raw, patch, lines, payments);
}

// First step for a new order: reserves its row at "X" under the platform's event id, before the
// full order is applied. Can be called at the same moment from several threads, and one row
// results.
core::Result<void> IntegrationRepo::ODInsertPlaceholder(const core::Context& ctx, std::string_view platform,
                                                        std::string_view acct, std::string_view order,
                                                        std::string_view event) {
  return placeholder(ctx, platform, acct, order, event);
}
// The account is kept in the row, where IFoodGetOrderConta can find it later, but it plays no part
// in deciding whether the order is already known.
core::Result<void> IntegrationRepo::IFoodInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                           std::string_view order, std::string_view event) {
  return placeholder(ctx, kIFood, acct, order, event);
}
// Give the same account here and to AFApplyReceivedOrder. The import looks the row up by platform,
// account and order id, so another account would not find this placeholder.
core::Result<void> IntegrationRepo::AFInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order, std::string_view event) {
  return placeholder(ctx, kAiqFome, acct, order, event);
}
core::Result<void> IntegrationRepo::AAInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order, std::string_view event) {
  return placeholder(ctx, kAnotaAi, acct, order, event);
}
core::Result<void> IntegrationRepo::DDInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order, std::string_view event) {
  return placeholder(ctx, kDeliveryDireto, acct, order, event);
}
core::Result<void> IntegrationRepo::DMInsertPlaceholder(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order, std::string_view event) {
  return placeholder(ctx, kDeliveryMuch, acct, order, event);
}

// ---- Status operations ----

core::Result<ports::OrderStatusRef> IntegrationRepo::ODGetOrderStatus(const core::Context& ctx,
                                                                      std::string_view platform,
                                                                      std::string_view acct, std::string_view order) {
  return orderStatus(ctx, *db_, accountKey(platform, acct, order));
}
// Marks the order cancelled and, when nothing changed, finds out whether that deserves a warning.
// The result is true for a change, false for none, and an error only when the update itself
// failed.
core::Result<bool> IntegrationRepo::ODMarkCancelled(const core::Context& ctx, std::string_view platform,
                                                    std::string_view acct, std::string_view order) {
  // One key serves the update and the read after it, so both look at the same order.
  const OrderKey key = accountKey(platform, acct, order);
  auto changed = markOrderCancelled(ctx, *db_, key);
  // Returns an error and a true alike; only a successful call that changed nothing goes on to the
  // second read.
  if (!changed || *changed) return changed;
  // Already cancelled is the usual reason for no change and not worth a warning.
  auto now = orderStatus(ctx, *db_, key);
  // The warning is left out only if the read succeeds and finds "R", with spaces and letter case
  // ignored. A missing row, another status or a failed read is logged, because none of them
  // confirms the cancellation.
  if (!now || !core::EqualFold(core::TrimSpace(now->Status), "R")) {
    logging::WithComponentCtx(ctx, "mysql")
        .Warn("cancelamento sem linha atualizada", {{"op", "od_mark_cancelled"},
                                                    {"platform", platform},
                                                    {"order_id", order},
                                                    {"code", "ORDER_CANCEL_NOROW"}});
  }
  // A failure of the second read is not passed on: it served the log only, and the update had
  // already answered that no row changed.
  return false;
}
core::Result<bool> IntegrationRepo::ODOrderArchived(const core::Context& ctx, std::string_view platform,
                                                    std::string_view acct, std::string_view order) {
  // Naming the table makes this look at archived orders. An order moved to the archive is no
  // longer a live row, so a caller who wants to know whether an order was ever received has to ask
  // both this and ODOrderRowExists.
  return orderRowExists(ctx, *db_, accountKey(platform, acct, order), "ifoodmovimentoam");
}
core::Result<bool> IntegrationRepo::ODOrderRowExists(const core::Context& ctx, std::string_view platform,
                                                     std::string_view acct, std::string_view order) {
  return orderRowExists(ctx, *db_, accountKey(platform, acct, order));
}
core::Result<bool> IntegrationRepo::ODSetStatus(const core::Context& ctx, std::string_view platform,
                                                std::string_view acct, std::string_view order,
                                                std::string_view status) {
  // The status is bound as a value, never joined into the SQL text. Which change of status makes
  // sense is for the caller to decide; this method passes on what it gets.
  return updateOrderRows(ctx, *db_, accountKey(platform, acct, order), kSetStatus, {Value(status)});
}
core::Result<bool> IntegrationRepo::ODUpdateStatusIFood(const core::Context& ctx, std::string_view platform,
                                                        std::string_view acct, std::string_view order,
                                                        std::string_view platform_status) {
  // Records what the platform reports and leaves STATUS alone, so it does not move the order from
  // "X" to "P" or into any other state of the integration.
  return updateOrderRows(ctx, *db_, accountKey(platform, acct, order), kSetStatusIFood, {Value(platform_status)});
}
// Takes no account because the account is what it looks for. It helps a caller that holds only an
// order id to get the account that the other methods need for their key.
core::Result<std::optional<std::string>> IntegrationRepo::ODGetOrderConta(const core::Context& ctx,
                                                                          std::string_view platform,
                                                                          std::string_view order) {
  return orderConta(ctx, *db_, platform, order);
}

core::Result<std::optional<std::string>> IntegrationRepo::IFoodGetOrderConta(const core::Context& ctx,
                                                                             std::string_view order) {
  return orderConta(ctx, *db_, kIFood, order);
}
core::Result<ports::OrderStatusRef> IntegrationRepo::IFoodGetOrderStatus(const core::Context& ctx,
                                                                         std::string_view order) {
  // Any account matches, as for all iFood lookups. That is why the iFood methods have no account
  // parameter to get wrong.
  return orderStatus(ctx, *db_, anyAccountKey(kIFood, order));
}
// Does not read the row again as ODMarkCancelled does, so it logs each time nothing changed, also
// for an order that was cancelled before. Such a warning alone does not mean that the order is
// missing.
core::Result<bool> IntegrationRepo::IFoodMarkCancelled(const core::Context& ctx, std::string_view order) {
  auto changed = markOrderCancelled(ctx, *db_, anyAccountKey(kIFood, order));
  // An error skips the log and goes to the caller as it is; only a successful update without a
  // changed row is reported here.
  if (changed && !*changed) {
    logging::WithComponentCtx(ctx, "mysql")
        .Warn("cancelamento sem linha atualizada (pedido pode não existir ainda ou PLATAFORMA diferente)",
              {{"op", "ifood_mark_cancelled"}, {"order_id", order}, {"code", "ORDER_CANCEL_NOROW"}});
  }
  return changed;
}
core::Result<bool> IntegrationRepo::IFoodMarkConcluded(const core::Context& ctx, std::string_view order) {
  // Both columns are set in one statement, so no reader can find "F" next to an older platform
  // state. The values are fixed text, hence the empty list of bound values.
  return updateOrderRows(ctx, *db_, anyAccountKey(kIFood, order), "STATUS = 'F', STATUSIFOOD = 'CONCLUDED'", {});
}
core::Result<bool> IntegrationRepo::IFoodOrderRowExists(const core::Context& ctx, std::string_view order) {
  return orderRowExists(ctx, *db_, anyAccountKey(kIFood, order));
}
core::Result<bool> IntegrationRepo::IFoodUpdateIFoodStatus(const core::Context& ctx, std::string_view order,
                                                           std::string_view platform_status) {
  // A steady clock, so that a change of the system time during the update cannot give a negative
  // or inflated duration.
  const auto start = std::chrono::steady_clock::now();
  auto changed = updateOrderRows(ctx, *db_, anyAccountKey(kIFood, order), kSetStatusIFood, {Value(platform_status)});
  // Logged for a successful update even if nothing changed. rows_affected is made from the bool,
  // so it is 1 or 0 and not a count: an update that reached two rows would also show 1.
  if (changed) {
    logging::WithComponentCtx(ctx, "mysql")
        .Debug("db exec", {{"op", "ifood_update_status"},
                           {"order_id", order},
                           {"platform_status", platform_status},
                           {"rows_affected", static_cast<std::int64_t>(*changed ? 1 : 0)},
                           {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()}});
  }
  return changed;
}

core::Result<std::optional<std::string>> IntegrationRepo::AFGetOrderConta(const core::Context& ctx,
                                                                          std::string_view order) {
  return orderConta(ctx, *db_, kAiqFome, order);
}
core::Result<ports::OrderStatusRef> IntegrationRepo::AFGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                                      std::string_view order) {
  return orderStatus(ctx, *db_, accountKey(kAiqFome, acct, order));
}
// Writes no log when nothing changed, unlike the Open Delivery and iFood versions. The caller gets
// the false and has to judge whether it matters.
core::Result<bool> IntegrationRepo::AFMarkCancelled(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order) {
  return markOrderCancelled(ctx, *db_, accountKey(kAiqFome, acct, order));
}
// STATUSIFOOD serves every family, not only iFood: for this one it holds the state that its own
// platform reports.
core::Result<bool> IntegrationRepo::AFUpdateStatusIFood(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order, std::string_view platform_status) {
  return updateOrderRows(ctx, *db_, accountKey(kAiqFome, acct, order), kSetStatusIFood, {Value(platform_status)});
}

core::Result<std::optional<std::string>> IntegrationRepo::AAGetOrderConta(const core::Context& ctx,
                                                                          std::string_view order) {
  return orderConta(ctx, *db_, kAnotaAi, order);
}
core::Result<ports::OrderStatusRef> IntegrationRepo::AAGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                                      std::string_view order) {
  return orderStatus(ctx, *db_, accountKey(kAnotaAi, acct, order));
}
// Lists for one account, as the order methods of this family do. A program with several accounts
// has to call it once for each of them.
core::Result<std::vector<std::string>> IntegrationRepo::AAListImportedOpenOrderIDs(const core::Context& ctx,
                                                                                   std::string_view acct) {
  return importedOpenOrderIDs(ctx, *db_, kAnotaAi, acct);
}
core::Result<std::vector<std::string>> IntegrationRepo::AAListPendingOrderIDs(const core::Context& ctx,
                                                                              std::string_view acct) {
  return pendingOrderIDs(ctx, *db_, kAnotaAi, acct);
}
// Needs a live row to mark. For a cancellation that comes before the order there is no row yet,
// and AARememberCancellation is the call that leaves a trace.
core::Result<bool> IntegrationRepo::AAMarkCancelled(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order) {
  return markOrderCancelled(ctx, *db_, accountKey(kAnotaAi, acct, order));
}
core::Result<bool> IntegrationRepo::AAOrderRowExists(const core::Context& ctx, std::string_view acct,
                                                     std::string_view order) {
  return orderRowExists(ctx, *db_, accountKey(kAnotaAi, acct, order));
}
core::Result<bool> IntegrationRepo::AASetStatus(const core::Context& ctx, std::string_view acct,
                                                std::string_view order, std::string_view status) {
  return updateOrderRows(ctx, *db_, accountKey(kAnotaAi, acct, order), kSetStatus, {Value(status)});
}
core::Result<bool> IntegrationRepo::AAUpdateStatusIFood(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order, std::string_view platform_status) {
  return updateOrderRows(ctx, *db_, accountKey(kAnotaAi, acct, order), kSetStatusIFood, {Value(platform_status)});
}

// The id alone is looked up here, while DDGetOrderStatus and the updates below want the account
// too, so this is the call to make first when the account is unknown.
core::Result<std::optional<std::string>> IntegrationRepo::DDGetOrderConta(const core::Context& ctx,
                                                                          std::string_view order) {
  return orderConta(ctx, *db_, kDeliveryDireto, order);
}
core::Result<ports::OrderStatusRef> IntegrationRepo::DDGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                                      std::string_view order) {
  return orderStatus(ctx, *db_, accountKey(kDeliveryDireto, acct, order));
}
core::Result<bool> IntegrationRepo::DDMarkCancelled(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order) {
  return markOrderCancelled(ctx, *db_, accountKey(kDeliveryDireto, acct, order));
}
core::Result<bool> IntegrationRepo::DDOrderRowExists(const core::Context& ctx, std::string_view acct,
                                                     std::string_view order) {
  return orderRowExists(ctx, *db_, accountKey(kDeliveryDireto, acct, order));
}
// Sets the integration's own state only. To record the platform's state as well,
// DDUpdateStatusIFood has to be called in addition, and the two updates are separate statements.
core::Result<bool> IntegrationRepo::DDSetStatus(const core::Context& ctx, std::string_view acct,
                                                std::string_view order, std::string_view status) {
  return updateOrderRows(ctx, *db_, accountKey(kDeliveryDireto, acct, order), kSetStatus, {Value(status)});
}
core::Result<bool> IntegrationRepo::DDUpdateStatusIFood(const core::Context& ctx, std::string_view acct,
                                                        std::string_view order, std::string_view platform_status) {
  return updateOrderRows(ctx, *db_, accountKey(kDeliveryDireto, acct, order), kSetStatusIFood,
                         {Value(platform_status)});
}

core::Result<bool> IntegrationRepo::DMBackfillContact(const core::Context& ctx, std::string_view acct,
                                                      std::string_view order, std::string_view ddd,
                                                      std::string_view phone, std::string_view document) {
  return backfillContact(ctx, *db_, accountKey(kDeliveryMuch, acct, order), ddd, phone, document);
}
core::Result<std::optional<std::string>> IntegrationRepo::DMGetOrderConta(const core::Context& ctx,
                                                                          std::string_view order) {
  // The only family that sets this flag, which asks for "default" where the stored account is
  // blank. The result can then be passed straight to the methods that build an account key.
  return orderConta(ctx, *db_, kDeliveryMuch, order, /*blank_as_default=*/true);
}
core::Result<ports::OrderStatusRef> IntegrationRepo::DMGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                                      std::string_view order) {
  return orderStatus(ctx, *db_, accountKey(kDeliveryMuch, acct, order));
}
core::Result<bool> IntegrationRepo::DMMarkCancelled(const core::Context& ctx, std::string_view acct,
                                                    std::string_view order) {
  return markOrderCancelled(ctx, *db_, accountKey(kDeliveryMuch, acct, order));
}
core::Result<bool> IntegrationRepo::DMSetStatus(const core::Context& ctx, std::string_view acct,
                                                std::string_view order, std::string_view status) {
  return updateOrderRows(ctx, *db_, accountKey(kDeliveryMuch, acct, order), kSetStatus, {Value(status)});
}

// ---- Integration orders ----

core::Result<std::optional<domain::IntegrationOrder>> IntegrationRepo::GetArchivedByCOD(const core::Context& ctx,
                                                                                        std::int64_t cod) {
  // Shares its reader with GetByCOD; only the table differs. A failure is in the outer Result,
  // while an empty optional means that the table has no row with this number.
  return getOrderByCOD(ctx, *db_, OrderTable::kArchive, cod);
}
core::Result<std::optional<domain::IntegrationOrder>> IntegrationRepo::GetByCOD(const core::Context& ctx,
                                                                                std::int64_t cod) {
  return getOrderByCOD(ctx, *db_, OrderTable::kLive, cod);
}
core::Result<std::optional<domain::RawOrderJSONRow>> IntegrationRepo::GetRawOrderJSONByCOD(const core::Context& ctx,
                                                                                            std::int64_t cod) {
  return getRawOrderJSON(ctx, *db_, cod);
}
core::Result<std::vector<domain::IntegrationOrder>> IntegrationRepo::ListArchivedByStatus(const core::Context& ctx,
                                                                                          std::string_view status,
                                                                                          int limit) {
  return listArchivedByStatus(ctx, *db_, status, limit);
}
core::Result<std::vector<domain::IntegrationOrder>> IntegrationRepo::ListByStatus(const core::Context& ctx,
                                                                                  std::string_view status,
                                                                                  int limit) {
  return listByStatus(ctx, *db_, status, limit);
}
core::Result<std::vector<domain::OrderLineRow>> IntegrationRepo::ListOrderLinesByMovCOD(const core::Context& ctx,
                                                                                        std::int64_t cod) {
  return listOrderLines(ctx, *db_, cod);
}
core::Result<std::vector<domain::PaymentRow>> IntegrationRepo::ListPaymentsByMovCOD(const core::Context& ctx,
                                                                                    std::int64_t cod) {
  return listPayments(ctx, *db_, cod);
}
core::Result<std::vector<domain::IntegrationOrder>> IntegrationRepo::ListRecent(const core::Context& ctx, int limit) {
  return listRecent(ctx, *db_, limit);
}
core::Result<std::optional<domain::IntegrationOrder>> IntegrationRepo::DeleteOrderByCOD(const core::Context& ctx,
                                                                                        std::int64_t cod) {
  return deleteOrder(ctx, *db_, cod);
}
core::Result<void> IntegrationRepo::ApproveByCOD(const core::Context& ctx, std::int64_t cod) {
  // Passes the terminal's server name along, since approval depends on which ERP server takes the
  // order.
  return approveOrder(ctx, *db_, servidor_, cod);
}
core::Result<void> IntegrationRepo::ArchiveOrder(const core::Context& ctx, std::string_view order,
                                                 std::string_view platform, std::string_view acct, std::int64_t cod) {
  // The namespace is needed: inside the class the plain name finds this method itself, whose
  // parameters do not fit, and the call would not compile. The other calls written with mysql::
  // have the same reason. montagem_ lets the function ask whether ifooddetmovimento has the
  // CODMONTAGEM column.
  return mysql::ArchiveOrder(ctx, *db_, montagem_, order, platform, acct, cod);
}
core::Result<bool> IntegrationRepo::ConcludeOrphanApprovedByCOD(const core::Context& ctx, std::int64_t cod) {
  return concludeOrphanApproved(ctx, *db_, cod);
}
core::Result<void> IntegrationRepo::SetStatusByCOD(const core::Context& ctx, std::int64_t cod,
                                                   std::string_view status) {
  return setStatusByCOD(ctx, *db_, cod, status);
}
core::Result<bool> IntegrationRepo::SetStatusByCODUnlessCancelled(const core::Context& ctx, std::int64_t cod,
                                                                  std::string_view status) {
  return setStatusByCODUnlessCancelled(ctx, *db_, cod, status);
}
core::Result<void> IntegrationRepo::SetStatusByCODPedido(const core::Context& ctx, std::string_view order,
                                                         std::string_view status) {
  // Neither platform nor account reaches the helper, so the order id alone selects the rows.
  // Prefer the methods with a platform or a COD when the id could occur in more than one family.
  return setStatusByCODPedido(ctx, *db_, order, status);
}
core::Result<void> IntegrationRepo::UnarchiveAndApproveOrder(const core::Context& ctx, std::int64_t cod) {
  // Needs both what archiving uses, the CODMONTAGEM probe, and what approval uses, the server
  // name, because it does the reverse of the one and then the other.
  return mysql::UnarchiveAndApproveOrder(ctx, *db_, montagem_, servidor_, cod);
}

// ---- Sales ----

IntegrationRepo::Rows IntegrationRepo::ListConcludedNotImported(const core::Context& ctx, int limit) {
  // The seven lifecycle lists differ only in the LifecycleQuery value; the row format and the
  // handling of limit are common to them in listLifecycle. A new list needs a new value there and
  // a method like this one.
  return listLifecycle(ctx, *db_, LifecycleQuery::kConcludedNotImported, limit);
}
IntegrationRepo::Rows IntegrationRepo::ListOrphanApproved(const core::Context& ctx, int limit) {
  return listLifecycle(ctx, *db_, LifecycleQuery::kOrphanApproved, limit);
}
IntegrationRepo::Rows IntegrationRepo::ListPendingArchive(const core::Context& ctx, int limit) {
  return listLifecycle(ctx, *db_, LifecycleQuery::kPendingArchive, limit);
}
IntegrationRepo::Rows IntegrationRepo::ListPendingConclude(const core::Context& ctx, int limit) {
  return listLifecycle(ctx, *db_, LifecycleQuery::kPendingConclude, limit);
}
IntegrationRepo::Rows IntegrationRepo::ListPendingDispatch(const core::Context& ctx, int limit) {
  return listLifecycle(ctx, *db_, LifecycleQuery::kPendingDispatch, limit);
}
IntegrationRepo::Rows IntegrationRepo::ListPendingReadyForPickup(const core::Context& ctx, int limit) {
  return listLifecycle(ctx, *db_, LifecycleQuery::kPendingReadyForPickup, limit);
}
IntegrationRepo::Rows IntegrationRepo::ListStaleUnarchived(const core::Context& ctx, int limit) {
  return listLifecycle(ctx, *db_, LifecycleQuery::kStaleUnarchived, limit);
}
// sale_cod is the number of the ERP sale in movimento, not that of the order in ifoodmovimento.
// The two are counted separately, so an order's COD given here would point at an unrelated sale.
core::Result<void> IntegrationRepo::SetMovimentoStatusIFood(const core::Context& ctx, std::int64_t sale_cod,
                                                            std::string_view status) {
  return setMovimentoStatusIFood(ctx, *db_, sale_cod, status);
}
core::Result<bool> IntegrationRepo::HasERPSale(const core::Context& ctx, std::string_view order) {
  // A sale carries the platform's order id but is looked up without platform or account, so the
  // answer holds for the id in general.
  return hasERPSale(ctx, *db_, order);
}
// For callers that know the order but not its sale: the sale is found through the order id it
// carries, and the bool tells whether one was updated.
core::Result<bool> IntegrationRepo::SetMovimentoStatusIFoodByCODPedido(const core::Context& ctx,
                                                                       std::string_view order,
                                                                       std::string_view status) {
  return setMovimentoStatusIFoodByCODPedido(ctx, *db_, order, status);
}

// ---- Raw-order table and retention ----

core::Result<void> IntegrationRepo::SaveIFoodPedidoJSON(const core::Context& ctx, std::string_view platform,
                                                        std::string_view order, std::string_view doc) {
  return mysql::SaveIFoodPedidoJSON(ctx, *db_, platform, order, doc);
}
core::Result<std::optional<ports::JSONArchiveRow>> IntegrationRepo::GetIFoodPedidosJSON(const core::Context& ctx,
                                                                                        std::int64_t cod) {
  return mysql::GetIFoodPedidosJSON(ctx, *db_, cod);
}
core::Result<ports::JSONArchivePage> IntegrationRepo::ListIFoodPedidosJSON(const core::Context& ctx,
                                                                           std::string_view platform,
                                                                           std::string_view search,
                                                                           domain::TimePoint from,
                                                                           domain::TimePoint to, int limit,
                                                                           int offset) {
  // Filters and paging are handed on as given, so the limits on limit and offset and the meaning
  // of an empty search are settled in the function called.
  return mysql::ListIFoodPedidosJSON(ctx, *db_, platform, search, from, to, limit, offset);
}
core::Result<std::int64_t> IntegrationRepo::PurgeOldArchiveJSON(const core::Context& ctx, int days) {
  // Works on the stored order documents only; the audit log has its own purge below with its own
  // number of days, so the two can be kept for different times.
  return mysql::PurgeOldArchiveJSON(ctx, *db_, days);
}
core::Result<std::int64_t> IntegrationRepo::PurgeOldAuditLogs(const core::Context& ctx, int days) {
  return mysql::PurgeOldAuditLogs(ctx, *db_, days);
}

// ---- Platform accounts and start-up data ----

core::Result<std::vector<domain::PlatformAccount>> IntegrationRepo::ListPlatformAccounts(const core::Context& ctx,
                                                                                         std::string_view platform) {
  return mysql::ListPlatformAccounts(ctx, *db_, platform);
}
core::Result<void> IntegrationRepo::UpsertPlatformAccount(const core::Context& ctx, const domain::PlatformAccount& a) {
  return mysql::UpsertPlatformAccount(ctx, *db_, a);
}
core::Result<bool> IntegrationRepo::DeletePlatformAccount(const core::Context& ctx, std::string_view platform,
                                                          std::string_view acct) {
  return mysql::DeletePlatformAccount(ctx, *db_, platform, acct);
}
core::Result<std::map<std::string, bool>> IntegrationRepo::ListActivePlatforms(const core::Context& ctx) {
  return mysql::ListActivePlatforms(ctx, *db_);
}
void IntegrationRepo::EnsureDefaultPaymentTypes(const core::Context& ctx) {
  // Works on the database alone and does not touch payRes_, which NewIntegrationRepo has already
  // loaded. Types added here are not in that loaded set until the resolver reads the table again.
  // Nothing is returned, so a caller cannot tell whether it succeeded.
  mysql::EnsureDefaultPaymentTypes(ctx, *db_);
}

}  // namespace quintaro::mysql
