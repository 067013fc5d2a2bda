/*
 * Gathers ten store ports and the settings writers into one object, so a caller can hold a narrow
 * port while its calls share one pool, payment cache and set of order locks. The platform calls
 * follow one path: a placeholder row is written from an order id and an event id, the full order
 * is applied to it, and later calls read or move its status. They find the order by the platform's
 * own id, with platform and account where the signature has them, while the general order calls
 * use the numeric cod. Where a call returns core::Result, failure is kept apart from an empty or
 * false answer.
 */
#pragma once
// The ERP order store: the one object through which the backend reaches the ERP database's order,
// sale, settings, raw-order and archive tables. The composition root builds one over the pool and
// hands it out under every store port.
//
//   auto repo = NewIntegrationRepo(pool, cfg.Servidor, [&setup] { return setup.RotearAgendamento(); },
//                                  [&setup] { return setup.ExibirPedidosNaLoja(); });
//   repo->ODInsertPlaceholder(ctx, "TD", acct, order_id, event_id);
//   repo->ODApplyReceivedOrder(ctx, "TD", acct, order_id, raw, patch, lines, payments);
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mysql/account_settings.hpp"
#include "adapters/mysql/montagem.hpp"
#include "adapters/mysql/payment_resolver.hpp"
#include "adapters/mysql/placeholder.hpp"
#include "adapters/mysql/platform_policy.hpp"
#include "adapters/mysql/pool.hpp"
#include "domain/platform_account.hpp"
#include "ports/integration_order_reader.hpp"
#include "ports/integration_order_writer.hpp"
#include "ports/json_archive.hpp"
#include "ports/movimento.hpp"
#include "ports/order_deleter.hpp"
#include "ports/platform_account_store.hpp"
#include "ports/replay_store.hpp"
#include "ports/retention_cleaner.hpp"
#include "ports/settings_writers.hpp"

namespace quintaro::mysql {

// A shared_ptr to this class converts to a pointer to any of its public bases without making a
// second store, which is how one pool and one set of locks serve all the ports. If two ports
// declare a method with the same signature, the single override here answers for both, so a change
// made for one port's callers reaches the other's.
class IntegrationRepo final : public ports::ReplayStore,
                              public ports::IntegrationOrderReader,
                              public ports::IntegrationOrderWriter,
                              public ports::OrderDeleter,
                              public ports::MovimentoReader,
                              public ports::MovimentoWriter,
                              public ports::JSONArchiveReader,
                              public ports::RetentionCleaner,
                              public ports::PlatformAccountStore,
                              public ports::platformActiveReader,
                              public AccountSettings {  // every settings-writer port
 public:
  using Switch = std::function<bool()>;

  // Use NewIntegrationRepo.
  IntegrationRepo(std::shared_ptr<Pool> db, std::string servidor, Switch rotear_agendamento,
                  Switch exibir_pedidos_na_loja);

  // Refers to the member itself, so copy the string if it has to outlive the store. Through
  // NewIntegrationRepo it is already trimmed, and a blank name has become "localhost".
  const std::string& Servidor() const { return servidor_; }
  // Dereferences the shared pointer without a check, so the store must have been built with a
  // pool. The reference does not extend the pool's life; keep the store, or a shared_ptr to the
  // pool, while using it.
  Pool& DB() { return *db_; }
  // Hands out the live resolver and not a copy: a reload made through this reference changes what
  // the store itself resolves from then on.
  PaymentTypeResolver& PaymentResolver() { return payRes_; }
  // Also the store's own member, valid only while the store lives.
  CodMontagemProbe& MontagemProbe() { return montagem_; }

  // ---- Open Delivery ----
  core::Result<void> ODApplyReceivedOrder(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                          std::string_view order, std::string_view raw,
                                          const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override;
  // Takes the same platform, account and order as ODInsertPlaceholder. Pass the values the row was
  // created with, or a different key is looked up.
  core::Result<ports::OrderStatusRef> ODGetOrderStatus(const core::Context& ctx, std::string_view platform,
                                                       std::string_view acct, std::string_view order) override;
  // Goes before ODApplyReceivedOrder for the same platform, account and order, because those three
  // values are how the import finds its row again. The new row starts at status "X", and the
  // import refuses an order that has moved past it.
  core::Result<void> ODInsertPlaceholder(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                         std::string_view order, std::string_view event) override;
  // Result<bool> has two layers: testing the result itself only tells whether the call succeeded,
  // and the answer is the bool inside. Writing `if (repo->ODMarkCancelled(...))` is therefore true
  // even when the answer is false; check the result, then dereference it. The same holds for the
  // other Result<bool> calls in this class.
  core::Result<bool> ODMarkCancelled(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                     std::string_view order) override;
  // Needs the event id that ODMarkCancelled does without, and so has the same argument list as
  // ODInsertPlaceholder and the private rememberCancellation.
  core::Result<bool> ODRememberCancellation(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                            std::string_view order, std::string_view event) override;
  core::Result<bool> ODOrderArchived(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                     std::string_view order) override;
  core::Result<bool> ODOrderRowExists(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                      std::string_view order) override;
  // Writes the ERP's own status, a short code such as "X" or "P". The platform's wording goes
  // through ODUpdateStatusIFood.
  core::Result<bool> ODSetStatus(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                 std::string_view order, std::string_view status) override;
  // An order row has two status columns: STATUS for the ERP and STATUSIFOOD for the platform. A
  // freshly imported order can hold "P" in the first and "PLACED" in the second, so passing one
  // kind of value to the other call compiles but stores it in the wrong column.
  core::Result<bool> ODUpdateStatusIFood(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                         std::string_view order, std::string_view platform_status) override;
  // No account argument, since the account is what it returns. There are three outcomes: a failed
  // result, a successful result holding an empty optional, and a string reached with a double
  // dereference. Check both layers before reading the string.
  core::Result<std::optional<std::string>> ODGetOrderConta(const core::Context& ctx, std::string_view platform,
                                                           std::string_view order) override;

  // ---- iFood ----
  core::Result<void> IFoodApplyReceivedOrder(const core::Context& ctx, std::string_view order, std::string_view raw,
                                             const domain::OpenDeliveryOrderPatch& patch,
                                             const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                             const std::vector<domain::IFoodPayment>& payments) override;
  // The order id is the whole key here and in the other iFood lookups; neither platform nor
  // account is passed.
  core::Result<std::optional<std::string>> IFoodGetOrderConta(const core::Context& ctx,
                                                              std::string_view order) override;
  core::Result<ports::OrderStatusRef> IFoodGetOrderStatus(const core::Context& ctx, std::string_view order) override;
  // Unlike IFoodApplyReceivedOrder, this call is given the account. The import has no argument
  // through which to supply or correct it later, so it has to be right here.
  core::Result<void> IFoodInsertPlaceholder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                            std::string_view event) override;
  core::Result<bool> IFoodMarkCancelled(const core::Context& ctx, std::string_view order) override;
  // The iFood group is the only platform group with a call for the concluded state; the others
  // have a cancelled mark but no counterpart to this one.
  core::Result<bool> IFoodMarkConcluded(const core::Context& ctx, std::string_view order) override;
  // Takes the account again, which IFoodMarkCancelled does not, and adds the event id: the same
  // values IFoodInsertPlaceholder needs to write a row.
  core::Result<bool> IFoodRememberCancellation(const core::Context& ctx, std::string_view acct, std::string_view order,
                                               std::string_view event) override;
  core::Result<bool> IFoodOrderRowExists(const core::Context& ctx, std::string_view order) override;
  // Carries the platform's status text, not the ERP's code. This group has no general setter for
  // the ERP code, only the cancelled and concluded marks.
  core::Result<bool> IFoodUpdateIFoodStatus(const core::Context& ctx, std::string_view order,
                                            std::string_view platform_status) override;

  // ---- aiqfome ----
  core::Result<void> AFApplyReceivedOrder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                          std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override;
  // Leaves out the account that the other calls of this group require, so it serves a caller that
  // knows only the order id and has to find the account before calling them.
  core::Result<std::optional<std::string>> AFGetOrderConta(const core::Context& ctx, std::string_view order) override;
  core::Result<ports::OrderStatusRef> AFGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                       std::string_view order) override;
  // Account comes before order, as in the whole group. Both are string_views, so swapping them
  // compiles and addresses another key.
  core::Result<void> AFInsertPlaceholder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view event) override;
  core::Result<bool> AFMarkCancelled(const core::Context& ctx, std::string_view acct, std::string_view order) override;
  core::Result<bool> AFRememberCancellation(const core::Context& ctx, std::string_view acct, std::string_view order,
                                            std::string_view event) override;
  // The group has no setter for the ERP status; apart from the import and the cancellation calls,
  // this is its only status write.
  core::Result<bool> AFUpdateStatusIFood(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view platform_status) override;

  // ---- Anota AI ----
  core::Result<void> AAApplyReceivedOrder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                          std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override;
  core::Result<std::optional<std::string>> AAGetOrderConta(const core::Context& ctx, std::string_view order) override;
  core::Result<ports::OrderStatusRef> AAGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                       std::string_view order) override;
  core::Result<void> AAInsertPlaceholder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view event) override;
  // Scoped to one account and without a limit argument, unlike ListByStatus or ListRecent, so the
  // length of the result depends on how many orders the account has. Only ids come back; reading
  // an order takes a further call.
  core::Result<std::vector<std::string>> AAListImportedOpenOrderIDs(const core::Context& ctx,
                                                                    std::string_view acct) override;
  // Same shape as AAListImportedOpenOrderIDs, so the compiler cannot tell a mix-up of the two
  // lists. An empty vector in a successful result means nothing was found, which differs from a
  // failed result.
  core::Result<std::vector<std::string>> AAListPendingOrderIDs(const core::Context& ctx,
                                                               std::string_view acct) override;
  core::Result<bool> AAMarkCancelled(const core::Context& ctx, std::string_view acct, std::string_view order) override;
  core::Result<bool> AARememberCancellation(const core::Context& ctx, std::string_view acct, std::string_view order,
                                            std::string_view event) override;
  core::Result<bool> AAOrderRowExists(const core::Context& ctx, std::string_view acct, std::string_view order) override;
  // Takes the ERP code; AAUpdateStatusIFood right below has an identical signature but takes the
  // platform's text.
  core::Result<bool> AASetStatus(const core::Context& ctx, std::string_view acct, std::string_view order,
                                 std::string_view status) override;
  core::Result<bool> AAUpdateStatusIFood(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view platform_status) override;

  // ---- Delivery Direto ----
  core::Result<void> DDApplyReceivedOrder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                          std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override;
  // The answer supplies the account that DDGetOrderStatus, DDSetStatus and the rest of this group
  // need as their first key.
  core::Result<std::optional<std::string>> DDGetOrderConta(const core::Context& ctx, std::string_view order) override;
  core::Result<ports::OrderStatusRef> DDGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                       std::string_view order) override;
  core::Result<void> DDInsertPlaceholder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view event) override;
  core::Result<bool> DDMarkCancelled(const core::Context& ctx, std::string_view acct, std::string_view order) override;
  core::Result<bool> DDRememberCancellation(const core::Context& ctx, std::string_view acct, std::string_view order,
                                            std::string_view event) override;
  core::Result<bool> DDOrderRowExists(const core::Context& ctx, std::string_view acct, std::string_view order) override;
  // Identical in signature to DDUpdateStatusIFood; this one is for the ERP code.
  core::Result<bool> DDSetStatus(const core::Context& ctx, std::string_view acct, std::string_view order,
                                 std::string_view status) override;
  core::Result<bool> DDUpdateStatusIFood(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view platform_status) override;

  // ---- Delivery Much ----
  core::Result<void> DMApplyReceivedOrder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                          std::string_view raw, const domain::OpenDeliveryOrderPatch& patch,
                                          const std::vector<domain::VovAzuvivizOrderLine>& lines,
                                          const std::vector<domain::IFoodPayment>& payments) override;
  // Contact details can arrive apart from the import, so they have a call of their own that leaves
  // lines, payments and totals out of its arguments. Area code and phone are separate because the
  // order row keeps them in separate columns, DDD and FONE. All five arguments after the context
  // are string_views, so their order is the caller's responsibility.
  core::Result<bool> DMBackfillContact(const core::Context& ctx, std::string_view acct, std::string_view order,
                                       std::string_view ddd, std::string_view phone,
                                       std::string_view document) override;
  // The account it returns is needed by the other calls of this group, which are keyed by account
  // and order.
  core::Result<std::optional<std::string>> DMGetOrderConta(const core::Context& ctx, std::string_view order) override;
  core::Result<ports::OrderStatusRef> DMGetOrderStatus(const core::Context& ctx, std::string_view acct,
                                                       std::string_view order) override;
  core::Result<void> DMInsertPlaceholder(const core::Context& ctx, std::string_view acct, std::string_view order,
                                         std::string_view event) override;
  core::Result<bool> DMMarkCancelled(const core::Context& ctx, std::string_view acct, std::string_view order) override;
  core::Result<bool> DMRememberCancellation(const core::Context& ctx, std::string_view acct, std::string_view order,
                                            std::string_view event) override;
  core::Result<bool> DMSetStatus(const core::Context& ctx, std::string_view acct, std::string_view order,
                                 std::string_view status) override;

  // ---- Integration orders ----
  core::Result<std::optional<domain::IntegrationOrder>> GetArchivedByCOD(const core::Context& ctx,
                                                                         std::int64_t cod) override;
  // The key is the row's number in the ERP, not the platform's order id, which is text and stored
  // in CODPEDIDO. An archived order has its own lookup, GetArchivedByCOD, so an empty answer here
  // does not prove that the order never existed.
  core::Result<std::optional<domain::IntegrationOrder>> GetByCOD(const core::Context& ctx, std::int64_t cod) override;
  core::Result<std::optional<domain::RawOrderJSONRow>> GetRawOrderJSONByCOD(const core::Context& ctx,
                                                                             std::int64_t cod) override;
  core::Result<std::vector<domain::IntegrationOrder>> ListArchivedByStatus(const core::Context& ctx,
                                                                           std::string_view status, int limit) override;
  core::Result<std::vector<domain::IntegrationOrder>> ListByStatus(const core::Context& ctx, std::string_view status,
                                                                   int limit) override;
  // The argument is the order row's COD, which the line table stores as CODMOV; it is not the
  // number of a line.
  core::Result<std::vector<domain::OrderLineRow>> ListOrderLinesByMovCOD(const core::Context& ctx,
                                                                         std::int64_t cod) override;
  // Uses the same key as ListOrderLinesByMovCOD: the payment table also refers to the order row
  // through CODMOV.
  core::Result<std::vector<domain::PaymentRow>> ListPaymentsByMovCOD(const core::Context& ctx,
                                                                     std::int64_t cod) override;
  core::Result<std::vector<domain::IntegrationOrder>> ListRecent(const core::Context& ctx, int limit) override;
  // Hands back an order and not just a flag, so a caller can still report or log the deleted one
  // when the row is no longer there to read.
  core::Result<std::optional<domain::IntegrationOrder>> DeleteOrderByCOD(const core::Context& ctx,
                                                                         std::int64_t cod) override;
  // A successful Result<void> says only that the call did not fail. It has no way to report
  // whether a row was changed, which the Result<bool> calls nearby can do.
  core::Result<void> ApproveByCOD(const core::Context& ctx, std::int64_t cod) override;
  // Argument order differs from the platform calls: order comes first, then platform and account.
  // All three are string_views, so a call written in the usual platform, account, order sequence
  // compiles and archives under the wrong key.
  core::Result<void> ArchiveOrder(const core::Context& ctx, std::string_view order, std::string_view platform,
                                  std::string_view acct, std::int64_t cod) override;
  core::Result<bool> ConcludeOrphanApprovedByCOD(const core::Context& ctx, std::int64_t cod) override;
  core::Result<void> SetStatusByCOD(const core::Context& ctx, std::int64_t cod, std::string_view status) override;
  // Choose this over SetStatusByCOD when a cancellation may arrive in between: its bool lets the
  // caller see the refusal, which the plain setter has no way to return.
  core::Result<bool> SetStatusByCODUnlessCancelled(const core::Context& ctx, std::int64_t cod,
                                                   std::string_view status) override;
  // Keyed by the platform's order id alone. With neither platform nor account in the arguments,
  // the caller cannot narrow the update to one of them.
  core::Result<void> SetStatusByCODPedido(const core::Context& ctx, std::string_view order,
                                          std::string_view status) override;
  core::Result<void> UnarchiveAndApproveOrder(const core::Context& ctx, std::int64_t cod) override;

  // ---- Sales ----
  Rows ListConcludedNotImported(const core::Context& ctx, int limit) override;
  Rows ListOrphanApproved(const core::Context& ctx, int limit) override;
  Rows ListPendingArchive(const core::Context& ctx, int limit) override;
  Rows ListPendingConclude(const core::Context& ctx, int limit) override;
  Rows ListPendingDispatch(const core::Context& ctx, int limit) override;
  Rows ListPendingReadyForPickup(const core::Context& ctx, int limit) override;
  Rows ListStaleUnarchived(const core::Context& ctx, int limit) override;
  // Looks up by the platform's order id, whereas SetMovimentoStatusIFood below takes the number of
  // a sale.
  core::Result<bool> HasERPSale(const core::Context& ctx, std::string_view order) override;
  // The sale's number and an order's cod are both 64-bit integers, so the compiler accepts one for
  // the other.
  core::Result<void> SetMovimentoStatusIFood(const core::Context& ctx, std::int64_t sale_cod,
                                             std::string_view status) override;
  // For callers that hold the order id but not the sale's number. Its bool gives an answer that
  // SetMovimentoStatusIFood, returning void, does not.
  core::Result<bool> SetMovimentoStatusIFoodByCODPedido(const core::Context& ctx, std::string_view order,
                                                        std::string_view status) override;

  // ---- Raw-order table and retention ----
  core::Result<void> SaveIFoodPedidoJSON(const core::Context& ctx, std::string_view platform, std::string_view order,
                                         std::string_view doc);
  core::Result<std::optional<ports::JSONArchiveRow>> GetIFoodPedidosJSON(const core::Context& ctx,
                                                                         std::int64_t cod) override;
  // Paging is by limit and offset: with a limit of 50, the third page starts at offset 100. Both
  // are ints, and from and to also share a type, so a swapped pair compiles.
  core::Result<ports::JSONArchivePage> ListIFoodPedidosJSON(const core::Context& ctx, std::string_view platform,
                                                            std::string_view search, domain::TimePoint from,
                                                            domain::TimePoint to, int limit, int offset) override;
  // Returns a 64-bit count, so zero in a successful result means there was nothing to purge, not
  // that the purge failed.
  core::Result<std::int64_t> PurgeOldArchiveJSON(const core::Context& ctx, int days) override;
  core::Result<std::int64_t> PurgeOldAuditLogs(const core::Context& ctx, int days) override;

  // ---- Platform accounts (settings screens) and start-up data ----
  core::Result<std::vector<domain::PlatformAccount>> ListPlatformAccounts(const core::Context& ctx,
                                                                          std::string_view platform) override;
  // Takes the whole account, not a set of changes, so load the current one first when only one
  // field is to be altered.
  core::Result<void> UpsertPlatformAccount(const core::Context& ctx, const domain::PlatformAccount& a) override;
  // Platform and account together are the key; the same account name may be in use under another
  // platform.
  core::Result<bool> DeletePlatformAccount(const core::Context& ctx, std::string_view platform,
                                           std::string_view acct) override;
  // Look names up with find and not with operator[], which would add a missing platform to the map
  // as false and hide the difference between inactive and absent.
  core::Result<std::map<std::string, bool>> ListActivePlatforms(const core::Context& ctx) override;
  // Not part of any port, so it is reached only through the concrete class. It returns nothing, so
  // a caller cannot learn from it whether the defaults were written.
  void EnsureDefaultPaymentTypes(const core::Context& ctx);

 private:
  // Accepts everything the six public import calls take, plus a family for what differs between
  // groups. The arguments after the key are the same in all six, so a new field in the patch,
  // lines or payments reaches every platform's import.
  core::Result<void> apply(const core::Context& ctx, ImportFamily family, std::string_view platform,
                           std::string_view acct, std::string_view order, std::string_view raw,
                           const domain::OpenDeliveryOrderPatch& patch,
                           const std::vector<domain::VovAzuvivizOrderLine>& lines,
                           const std::vector<domain::IFoodPayment>& payments);
  core::Result<void> placeholder(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                 std::string_view order, std::string_view event);
  core::Result<bool> rememberCancellation(const core::Context& ctx, std::string_view platform, std::string_view acct,
                                          std::string_view order, std::string_view event);
  // Static, so it works from its three arguments alone and cannot depend on the pool, the server
  // name or a cache.
  static OrderKey firstRowKey(std::string_view platform, std::string_view acct, std::string_view order);

  // Members are initialised in declaration order and destroyed in reverse. With the pool first,
  // members below it can be built from it, and the store lets go of its share only after they are
  // gone. Keep it at the top.
  std::shared_ptr<Pool> db_;
  std::string servidor_;
  PaymentTypeResolver payRes_;
  // Kept as a callable and not as a bool, so the setting can be read when it is needed and follow
  // later changes. It may be empty, since the store can be built with nullptr, and calling an
  // empty std::function throws; test it first.
  Switch rotearAgendamento_;
  // May be empty for the same reason, independently of the other switch.
  Switch exibirPedidosNaLoja_;
  CodMontagemProbe montagem_;
  // Callers are kept apart only if they share this object, which is why one store is handed out
  // under all the ports.
  OrderLocks orderLocks_;  // one import or placeholder insert per order at a time
};

// Trims the server name ("localhost" when blank), loads the payment cache (a failed load leaves it
// empty until the next reload) and builds the store.
std::shared_ptr<IntegrationRepo> NewIntegrationRepo(std::shared_ptr<Pool> db, std::string_view servidor,
                                                    IntegrationRepo::Switch rotear_agendamento,
                                                    IntegrationRepo::Switch exibir_pedidos_na_loja);

}  // namespace quintaro::mysql
