/*
 * Serves the order routes of the /v1 group. The handlers check their dependency first, then the
 * code in the path where there is one, then set a deadline and make the call, so a missing
 * dependency answers 503 even for a bad code. Reads go to the Reader, deletion to the
 * OrderDeleter, and releases and cancellation to the Orchestrator. Store failures answer 500 with
 * the error's text, while an orchestrator's refusal answers 400.
 */
#include "adapters/httpapi/order_routes.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include "adapters/httpapi/path_keys.hpp"
#include "adapters/httpapi/route_util.hpp"
#include "adapters/httpapi/write_json.hpp"
#include "core/headers.hpp"
#include "core/utf8.hpp"
#include "domain/open_delivery_codes.hpp"
#include "ports/audit.hpp"
#include "ports/integration_order_reader.hpp"
#include "ports/order_deleter.hpp"

namespace quintaro::httpapi {

namespace {

using namespace std::chrono_literals;
using DepsPtr = std::shared_ptr<const Deps>;

// Also the limit for deleting and cancelling; the two releases to the ERP get the longer one
// below.
constexpr auto kReadDeadline = 15s;
constexpr auto kImportDeadline = 30s;
constexpr int kListLimit = 200;

constexpr std::string_view kNoDatabase = "database não configurado";
constexpr std::string_view kNoOrchestrator = "orchestrator indisponível";
constexpr std::string_view kOrderNotFound = "pedido não encontrado";

// A list of records; the JSON literal null when it is empty (the interface tells "no rows" by it).
template <class T>
core::OrderedJson ListOrNull(const std::vector<T>& rows) {
  // A null pointer becomes the JSON literal null, so the body is "null" and not "[]".
  if (rows.empty()) return nullptr;
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& row : rows) out.push_back(domain::ToJSON(row));
  return out;
}

// The counterpart of ListOrNull for lines and fees, where an empty result stays an empty array.
// The two are not interchangeable, because the client sees the difference.
template <class T>
core::OrderedJson List(const std::vector<T>& rows) {
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& row : rows) out.push_back(domain::ToJSON(row));
  return out;
}

// "all", "*" or nothing: every live order; "F": the archive; any other value: that status.
core::Result<std::vector<domain::IntegrationOrder>> ListFor(ports::IntegrationOrderReader& reader,
                                                            const core::Context& ctx, std::string_view raw) {
  // Trimming comes first, so " all " counts as "all" and a value of blanks counts as no filter.
  std::string status = core::TrimSpace(raw);
  if (status.empty() || status == "*" || core::EqualFoldASCII(status, "all")) return reader.ListRecent(ctx, kListLimit);
  if (status == "F" || status == "f") return reader.ListArchivedByStatus(ctx, status, kListLimit);
  // An unknown status is not refused here: "Z" goes to the reader, finds no rows and ends as 200
  // with null.
  return reader.ListByStatus(ctx, status, kListLimit);
}

Handler ListOrders(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->Reader) return writeError(w, 503, kNoDatabase);
    const std::string status = r.QueryValue("status");
    ScopedDeadline dl(r.ctx, kReadDeadline);
    auto rows = ListFor(*d->Reader, dl.ctx(), status);
    // An error means the read failed. An empty list is a success and goes on to the answer below.
    if (!rows) {
      RouteLog(r).Error("falha ao listar pedidos", {{"err", rows.error()}, {"code", "ORDER_LIST_FAIL"}});
      return writeError(w, 500, rows.error().message());
    }
    writeJSON(w, 200, ListOrNull(*rows));
  };
}

// The detail reads share one shape: dependency, {cod}, 15 s, one store read whose failure is logged
// at ERROR and answered 500 with its text, then the answer.
template <class Fetch, class Answer>
Handler DetailRead(DepsPtr d, std::string_view fail_msg, std::string_view fail_code, Fetch fetch, Answer answer) {
  // The message and the code are captured as views, so they must outlive the handler; the string
  // literals and constants passed here do. Fetch and answer are copied into the handler, and
  // answer must take exactly what fetch returns on success.
  return [d, fail_msg, fail_code, fetch, answer](ResponseWriter& w, Request& r) {
    if (!d->Reader) return writeError(w, 503, kNoDatabase);
    // CodParam has already written the 400 answer when it returns nothing, so the handler must
    // simply stop.
    auto cod = CodParam(w, r);
    if (!cod) return;
    ScopedDeadline dl(r.ctx, kReadDeadline);
    auto got = fetch(*d->Reader, dl.ctx(), *cod);
    // A missing order is not an error at this point: it arrives as an empty optional or an empty
    // list, and the answer function decides what that means.
    if (!got) {
      RouteLog(r).Error(fail_msg, {{"cod", *cod}, {"err", got.error()}, {"code", std::string(fail_code)}});
      return writeError(w, 500, got.error().message());
    }
    answer(w, *got);
  };
}

constexpr std::string_view kRawJSONFail = "falha ao obter JSON bruto do pedido";
constexpr std::string_view kRawJSONFailCode = "ORDER_RAW_JSON_FAIL";

// Shared by RawJSON and Fees, which read the same stored document and differ in what they make of
// it.
auto ReadRaw = [](ports::IntegrationOrderReader& reader, const core::Context& ctx, std::int64_t cod) {
  return reader.GetRawOrderJSONByCOD(ctx, cod);
};

Handler RawJSON(DepsPtr d) {
  return DetailRead(d, kRawJSONFail, kRawJSONFailCode, ReadRaw,
                    [](ResponseWriter& w, const std::optional<domain::RawOrderJSONRow>& row) {
                      if (!row) return writeError(w, 404, kOrderNotFound);
                      // A stored document that is not JSON goes out as a JSON string, never as an empty 200.
                      writeJSONText(w, 200, domain::RawOrderJSONRowText(*row));
                    });
}

// The order itself is not looked up, so an empty list of lines is answered with 200 and "[]" and
// not with 404.
Handler Lines(DepsPtr d) {
  return DetailRead(
      d, "falha ao listar linhas do pedido", "ORDER_LINES_FETCH_FAIL",
      [](ports::IntegrationOrderReader& reader, const core::Context& ctx, std::int64_t cod) {
        return reader.ListOrderLinesByMovCOD(ctx, cod);
      },
      [](ResponseWriter& w, const std::vector<domain::OrderLineRow>& rows) { writeJSON(w, 200, List(rows)); });
}

// An order without payments answers null, whereas one without lines answers "[]".
Handler Payments(DepsPtr d) {
  return DetailRead(
      d, "falha ao listar pagamentos do pedido", "ORDER_PAYMENTS_FETCH_FAIL",
      [](ports::IntegrationOrderReader& reader, const core::Context& ctx, std::int64_t cod) {
        return reader.ListPaymentsByMovCOD(ctx, cod);
      },
      [](ResponseWriter& w, const std::vector<domain::PaymentRow>& rows) { writeJSON(w, 200, ListOrNull(rows)); });
}

// Fees exist only in Open Delivery documents; every other case answers an empty list, never 404.
Handler Fees(DepsPtr d) {
  return DetailRead(d, kRawJSONFail, kRawJSONFailCode, ReadRaw,
                    [d](ResponseWriter& w, const std::optional<domain::RawOrderJSONRow>& row) {
                      std::vector<domain::OrderFeeRow> fees;
                      // Without a parser, a row, a document or a fitting platform code, the list
                      // stays empty. The code is tested as stored, without trimming or changing
                      // case: "TD" passes, while "td" and " td" do not. The row must be tested
                      // before it is dereferenced.
                      if (d->Fees && row && !row->RawJSON.empty() && domain::IsOpenDeliveryCode(row->PLATAFORMA)) {
                        fees = d->Fees->ParseFees(row->RawJSON);
                      }
                      writeJSON(w, 200, List(fees));
                    });
}

Handler Delete(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->OrderDeleter) return writeError(w, 503, kNoDatabase);
    auto cod = CodParam(w, r);
    if (!cod) return;
    ScopedDeadline dl(r.ctx, kReadDeadline);
    // The result has three outcomes: an error gives 500, a success without an order gives 404, and
    // a success with the deleted order gives 200. The order comes back with the deletion because
    // its row can no longer be read for the audit entry and the log.
    auto deleted = d->OrderDeleter->DeleteOrderByCOD(dl.ctx(), *cod);
    if (!deleted) {
      RouteLog(r).Error("falha ao excluir pedido", {{"op", "order_delete"},
                                                    {"cod", *cod},
                                                    {"err", deleted.error()},
                                                    {"code", "ADMIN_CLEAR_FAIL"}});
      return writeError(w, 500, deleted.error().message());
    }
    if (!*deleted) return writeError(w, 404, kOrderNotFound);
    // The first star opens the result and the second the optional; both were checked above. The
    // reference stays valid because the result lives until the handler ends.
    const domain::IntegrationOrder& o = **deleted;
    // The audit is optional, and the deletion stands without it. It runs on the same context as
    // the deletion, so both share the 15 s.
    if (d->Audit) {
      ports::AuditEntry e;
      e.CodPedido = o.CODPEDIDO;
      e.Plataforma = o.PLATAFORMA;
      e.Acao = "order_delete";
      e.Direcao = std::string(ports::kAuditInternal);
      e.Info = "pedido excluído manualmente pela UI";
      d->Audit->Log(dl.ctx(), std::move(e));
    }
    RouteLog(r).Warn("pedido excluído manualmente",
                     {{"op", "order_delete"}, {"cod", *cod}, {"order_id", o.CODPEDIDO}, {"platform", o.PLATAFORMA}});
    writeJSON(w, 200, core::Json{{"status", "ok"}});
  };
}

using OrderAction = core::Result<void> (OrderActions::*)(const core::Context&, std::int64_t);

// A release to the ERP: the orchestrator logs and audits it itself; its error text goes back as is.
Handler Release(DepsPtr d, OrderAction action) {
  // The member pointer lets one handler serve live and archived orders: the mount decides which
  // orchestrator method is called. It must not be null.
  return [d, action](ResponseWriter& w, Request& r) {
    if (!d->Orchestrator) return writeError(w, 503, kNoOrchestrator);
    auto cod = CodParam(w, r);
    if (!cod) return;
    ScopedDeadline dl(r.ctx, kImportDeadline);
    if (auto done = ((*d->Orchestrator).*action)(dl.ctx(), *cod); !done) {
      // Whatever the reason, a refusal is 400: an order the orchestrator does not find also gets
      // this status, not 404.
      return writeError(w, 400, done.error().message());
    }
    writeJSON(w, 202, core::Json{{"status", "accepted"}});
  };
}

Handler Cancel(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->Orchestrator) return writeError(w, 503, kNoOrchestrator);
    auto cod = CodParam(w, r);
    if (!cod) return;
    ScopedDeadline dl(r.ctx, kReadDeadline);
    auto log = RouteLog(r);
    // Logged before the call, so the request leaves a trace even if the orchestrator does not
    // return.
    log.Info("cancelamento de pedido solicitado", {{"order_id", *cod}});
    // Cancelling means setting status "R" through the orchestrator; this handler does not touch
    // the store itself.
    if (auto done = d->Orchestrator->SetOrderStatusByCOD(dl.ctx(), *cod, "R"); !done) {
      log.Warn("falha ao cancelar pedido", {{"order_id", *cod}, {"err", done.error()}, {"code", "ORDER_CANCEL_FAIL"}});
      return writeError(w, 400, done.error().message());
    }
    log.Info("pedido cancelado", {{"order_id", *cod}});
    writeJSON(w, 200, core::Json{{"status", "cancelled"}});
  };
}

}  // namespace

// Paths are relative to the group, so "/orders" is served as "/v1/orders".
void MountOrderRoutes(RouteGroup& v1, const DepsPtr& d) {
  v1.Handle("GET", "/orders/{cod}/raw-json", RawJSON(d));
  v1.Handle("GET", "/orders/{cod}/lines", Lines(d));
  v1.Handle("GET", "/orders/{cod}/fees", Fees(d));
  v1.Handle("GET", "/orders/{cod}/payments", Payments(d));
  v1.Handle("GET", "/orders", ListOrders(d));
  v1.Handle("DELETE", "/orders/{cod}", Delete(d));
  v1.Handle("POST", "/erp/import/{cod}", Release(d, &OrderActions::RequestERPImport));
  // HandleSlow in place of Handle is what marks this route as slow for the server; its deadline is
  // the same 30 s as for the live import.
  v1.HandleSlow("POST", "/erp/import-archived/{cod}", Release(d, &OrderActions::ImportArchivedOrder));
  v1.Handle("POST", "/orders/{cod}/cancel", Cancel(d));
}

}  // namespace quintaro::httpapi
