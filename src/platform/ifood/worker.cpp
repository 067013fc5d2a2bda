#include "platform/ifood/worker.hpp"

#include <atomic>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/sync.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "domain/erp_limits.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "logging/logger.hpp"
#include "platform/ifood/event_rules.hpp"
#include "platform/ifood/parser.hpp"
#include "ports/errors.hpp"

namespace quintaro::ifood {

namespace {

constexpr std::string_view kPlatform = "IF";

std::atomic<bool> notReadyLogged{false};

void warnNotReadyOnce() {
  if (notReadyLogged.exchange(true)) return;
  logging::WithComponent("ifood").Info(
      "configuração incompleta — polling ocioso; configure o ID da loja (merchant), client_id, client_secret e o "
      "código de autorização nas Configurações",
      {{"code", "IFOOD_CREDENTIALS_INCOMPLETE"}});
}

bool isPlaceholder(std::string_view status) { return core::EqualFold(core::TrimSpace(status), "X"); }

// The order's creation time in the document's own offset, whatever this machine's zone.
std::string createdAtAsWritten(std::string_view raw, domain::TimePoint created) {
  int offset = 0;
  if (auto doc = core::ParseJSON(raw); doc && doc->is_object()) {
    if (auto text = core::GetString(*doc, "createdAt"); text && *text) {
      if (auto t = core::ParseRFC3339(core::TrimSpace(**text))) offset = t->offset_seconds;
    }
  }
  return core::FormatRFC3339Nano(created, offset);
}

// One poll and the handling of its events. Every handler answers whether its event was
// acknowledged: an event left in the queue comes back on a later poll.
class Pass {
 public:
  Pass(const core::Context& ctx, Client& client, const IngestDeps& deps)
      : ctx_(ctx),
        client_(client),
        d_(deps),
        clock_(deps.Clock ? *deps.Clock : core::RealClock()),
        log_(logging::WithComponentCtx(ctx, "ifood")) {}

  void Run() {
    auto events = client_.PollEvents(ctx_);
    if (!events) {
      // A shutdown while polling is no failure of the account.
      if (auto err = ctx_.Err(); err && core::Is(*err, core::ErrCanceled)) return;
      log_.Warn("polling falhou", {{"err", events.error()}, {"code", "IFOOD_POLL_FAIL"}});
      audit("", "polling", ports::kAuditError, "polling failed: " + events.error().message());
      if (d_.Health) d_.Health->MarkAccountError(kPlatform, client_.IDConta(), events.error().message());
      return;
    }
    if (d_.Health) d_.Health->MarkAccountAlive(kPlatform, client_.IDConta());
    if (events->empty()) {
      log_.Debug("sem eventos (fila vazia ou 204)");
      return;
    }
    log_.Debug("eventos recebidos", {{"count", events->size()}});
    audit("", "polling", ports::kAuditResponse, fmt::format("events received: {}", events->size()));

    // An order whose event stays in the queue has its later events of this poll left there too:
    // handling a cancellation while the order's own arrival failed would acknowledge the
    // cancellation and then import the redelivered order as live.
    std::set<std::string, std::less<>> unsettled;
    for (const PlannedEvent& step : PlanIFoodPoll(*events)) {
      const Event& e = (*events)[step.index];
      if (e.ID.empty()) continue;
      if (e.OrderID.empty()) {
        log_.Debug("evento sem orderId — somente ACK", {{"event_id", e.ID}, {"platform_status", e.FullCode}});
        ackEvent(e);
        continue;
      }
      if (unsettled.contains(e.OrderID)) {
        log_.Debug("evento adiado — evento anterior do pedido ficou sem ACK",
                   {{"order_id", e.OrderID}, {"event_id", e.ID}, {"platform_status", e.FullCode}});
        continue;
      }
      if (!handle(e, step.cancelled_in_poll)) unsettled.insert(e.OrderID);
    }
  }

 private:
  struct Fetched {
    std::string raw;
    domain::ParsedOrder order;
  };

  bool handle(const Event& e, bool cancelled_in_poll) {
    const std::string code = core::ToUpper(core::TrimSpace(e.FullCode));
    audit(e.OrderID, "event_received", ports::kAuditResponse, fmt::format("event {}, event_id={}", code, e.ID));
    if (code == "PLACED") return handlePlaced(e, cancelled_in_poll);
    if (code == "CANCELLED") return handleCancelled(e);
    if (code == "CONCLUDED") return handleConcluded(e);
    if (code == "CONFIRMED" || code == "DISPATCHED" || code == "READY_TO_PICKUP" ||
        code == "DELIVERY_RETURNED_TO_ORIGIN" || code == "DELIVERY_DROP_CODE_REQUESTED" ||
        code == "DELIVERY_RETURNING_TO_ORIGIN" || code == "DELIVERY_DROP_CODE_VALIDATION_SUCCESS") {
      return handleStatusUpdate(e, code);
    }
    log_.Info("código de evento desconhecido — somente ACK", {{"order_id", e.OrderID}, {"platform_status", code}});
    return ackEvent(e);
  }

  bool handlePlaced(const Event& e, bool cancelled_in_poll) {
    // The poll also cancels this order: the cancellation is settled first, so the arrival meets a
    // cancelled order below and is acknowledged as known, never imported live.
    if (cancelled_in_poll && !settleCancellation(e)) return false;
    auto st = d_.Store->IFoodGetOrderStatus(ctx_, e.OrderID);
    if (!st) {
      log_.Warn("consulta de status falhou",
                {{"order_id", e.OrderID}, {"err", st.error()}, {"code", "IFOOD_STATUS_LOOKUP_FAIL"}});
      audit(e.OrderID, "order_placeholder", ports::kAuditError, "status lookup failed: " + st.error().message());
      return false;
    }
    const bool retry = st->Found() && isPlaceholder(st->Status);
    if (st->Found() && !retry) return duplicate(e, st->Status);

    bool acked = false;
    auto f = fetchArchiveParse(e, &acked);
    if (!f) return acked;

    if (retry) {
      log_.Info("placeholder STATUS=X encontrado — refazendo apply", {{"order_id", e.OrderID}});
      audit(e.OrderID, "placeholder_retry", ports::kAuditInternal, "retrying stuck STATUS=X placeholder");
    } else {
      log_.Info("pedido novo — inserindo placeholder STATUS=X", {{"order_id", e.OrderID}, {"event_id", e.ID}});
      if (auto r = d_.Store->IFoodInsertPlaceholder(ctx_, client_.IDConta(), e.OrderID, e.ID); !r) {
        // Sold or archived already (an arrival redelivered after the order's whole life).
        if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) return duplicate(e, "");
        log_.Warn("inserção do placeholder falhou",
                  {{"order_id", e.OrderID}, {"err", r.error()}, {"code", "IFOOD_PLACEHOLDER_INSERT_FAIL"}});
        audit(e.OrderID, "order_placeholder", ports::kAuditError, "insert placeholder failed: " + r.error().message());
        return false;
      }
      audit(e.OrderID, "order_placeholder", ports::kAuditInternal, "placeholder STATUS=X inserted");
    }

    const auto& o = f->order;
    if (auto r = d_.Store->IFoodApplyReceivedOrder(ctx_, e.OrderID, f->raw, o.Header, o.Lines, o.Payments); !r) {
      // Another pass finished this order first: nothing of ours was written.
      if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) return duplicate(e, "");
      applyFailed(e, r.error());
      return false;
    }
    ports::AuditEntry saved = entry(e.OrderID, "order_saved", ports::kAuditInternal,
                                    fmt::format("order saved, display_id={}, items={}, payments={}", o.Header.DisplayID,
                                                o.Lines.size(), o.Payments.size()));
    saved.StatusDe = "X";
    saved.StatusPara = "P";
    log(std::move(saved));
    log_.Info("pedido salvo no MySQL", {{"order_id", e.OrderID},
                                        {"display_id", o.Header.DisplayID},
                                        {"platform", kPlatform},
                                        {"body_bytes", f->raw.size()},
                                        {"item_count", o.Lines.size()},
                                        {"payment_count", o.Payments.size()},
                                        {"code", "IFOOD_ORDER_RECEIVED"}});
    broadcast({{"type", "new_order"},
               {"plataforma", kPlatform},
               {"order_id", e.OrderID},
               {"display_id", o.Header.DisplayID}});
    const bool acked_new = ackEvent(e);
    autoAccept(e);
    return acked_new;
  }

  // A known order: its arrival was handled already, so the event only needs its acknowledgement.
  bool duplicate(const Event& e, std::string_view from_status) {
    if (from_status.empty()) {
      log_.Info("pedido já existe — re-ACK PLACED", {{"order_id", e.OrderID}});
    } else {
      log_.Info("pedido já existe — re-ACK PLACED", {{"order_id", e.OrderID}, {"from_status", from_status}});
    }
    audit(e.OrderID, "event_duplicate", ports::kAuditInternal, "order already exists, re-ACK PLACED");
    return ackEvent(e);
  }

  void applyFailed(const Event& e, const core::Error& err) {
    log_.Error("aplicação do pedido falhou", {{"order_id", e.OrderID}, {"err", err}, {"code", "IFOOD_APPLY_FAIL"}});
    audit(e.OrderID, "order_saved", ports::kAuditError, "apply failed: " + err.message());
  }

  void autoAccept(const Event& e) {
    if (!d_.AutoAccept || !d_.AutoAccept()) return;
    auto st = d_.Store->IFoodGetOrderStatus(ctx_, e.OrderID);
    if (!st) {
      log_.Warn("falha ao consultar status para auto-aceite",
                {{"order_id", e.OrderID}, {"err", st.error()}, {"code", "IFOOD_STATUS_LOOKUP_FAIL"}});
      return;
    }
    // Any other letter: the operator (or another pass) got there first.
    if (!d_.Importer || st->COD <= 0 || !core::EqualFold(core::TrimSpace(st->Status), "P")) return;
    log_.Info("auto-aceite ERP disparado na chegada do pedido",
              {{"order_id", e.OrderID}, {"cod", st->COD}, {"code", "AUTO_ACCEPT_TRIGGERED"}});
    audit(e.OrderID, "auto_import", ports::kAuditInternal, "AceitarAutomatico -> triggering ERP import");
    if (auto r = d_.Importer->RequestERPImport(ctx_, st->COD); !r) {
      log_.Warn("auto-aceite ERP falhou",
                {{"order_id", e.OrderID}, {"cod", st->COD}, {"err", r.error()}, {"code", "IFOOD_AUTO_IMPORT_FAIL"}});
      audit(e.OrderID, "auto_import", ports::kAuditError, "ERP import failed: " + r.error().message());
    }
  }

  // Fetches, archives and parses the event's order. Nothing comes back when the pass is to stop
  // here; `*acked` then says whether the event was acknowledged (a discarded order is).
  std::optional<Fetched> fetchArchiveParse(const Event& e, bool* acked) {
    *acked = false;
    auto raw = client_.FetchOrderJSON(ctx_, e.OrderID);
    if (!raw) {
      log_.Warn("busca do JSON do pedido falhou",
                {{"order_id", e.OrderID}, {"err", raw.error()}, {"code", "IFOOD_FETCH_ORDER_FAIL"}});
      audit(e.OrderID, "fetch_order", ports::kAuditError, "fetch failed: " + raw.error().message());
      return std::nullopt;
    }
    // Archived before parsing, so a document that never parses is still kept for replay.
    jsonarchive::SaveOrder(kPlatform, e.OrderID, *raw);
    ports::AuditEntry fetched =
        entry(e.OrderID, "fetch_order", ports::kAuditResponse, fmt::format("order JSON fetched, {} bytes", raw->size()));
    fetched.StatusCode = 200;
    log(std::move(fetched));

    auto parsed = ParseIFoodOrder(*raw);
    // An amount the ERP's columns cannot hold makes the document as unreadable as bad JSON: stored
    // clamped it would be another order.
    if (parsed) {
      if (auto fits = domain::CheckERPLimits(*parsed); !fits) parsed = std::unexpected(core::Wrap("parse order", fits.error()));
    }
    if (!parsed) {
      log_.Warn("parse do pedido falhou", {{"order_id", e.OrderID}, {"err", parsed.error()}, {"code", "IFOOD_PARSE_FAIL"}});
      audit(e.OrderID, "order_parsed", ports::kAuditError, "parse failed: " + parsed.error().message());
      return std::nullopt;
    }
    audit(e.OrderID, "order_parsed", ports::kAuditInternal,
          fmt::format("parsed: display_id={}, items={}, payments={}", parsed->Header.DisplayID, parsed->Lines.size(),
                      parsed->Payments.size()));

    if (IsIFoodOffPlatform(*raw)) {
      log_.Info("pedido OFF_PLATFORM ignorado — ACK sem importar", {{"order_id", e.OrderID}});
      audit(e.OrderID, "order_discarded_off_platform", ports::kAuditInternal,
            "pedido OFF_PLATFORM (repassado do AnotaAi ao iFood), descartado sem importar");
      *acked = ackEvent(e);
      return std::nullopt;
    }
    if (const auto& created = parsed->Header.CreatedAt; created && clock_.Now() - *created > kMaxOrderAge) {
      log_.Info("pedido descartado por idade — ACK sem importar",
                {{"order_id", e.OrderID}, {"created_at", *created}, {"code", "ORDER_TOO_OLD"}});
      audit(e.OrderID, "order_discarded_age", ports::kAuditInternal,
            fmt::format("pedido antigo (criado em {}), descartado sem importar", createdAtAsWritten(*raw, *created)));
      *acked = ackEvent(e);
      return std::nullopt;
    }
    return Fetched{std::move(*raw), std::move(*parsed)};
  }

  bool handleCancelled(const Event& e) {
    if (!settleCancellation(e)) return false;
    return ackEvent(e);
  }

  // The store's side of the order's cancellation; false when it failed (the event stays queued).
  bool settleCancellation(const Event& e) {
    auto settled = SettleCancellation(CancellationStore{
        .mark = [&] { return d_.Store->IFoodMarkCancelled(ctx_, e.OrderID); },
        .remember = [&] { return d_.Store->IFoodRememberCancellation(ctx_, client_.IDConta(), e.OrderID, e.ID); }});
    if (!settled) {
      log_.Warn("marcação de cancelamento falhou",
                {{"order_id", e.OrderID}, {"err", settled.error()}, {"code", "IFOOD_CANCEL_MARK_FAIL"}});
      audit(e.OrderID, "platform_status", ports::kAuditError, "mark cancelled failed: " + settled.error().message());
      return false;
    }
    if (settled->marked) {
      log_.Info("pedido cancelado", {{"order_id", e.OrderID}, {"code", "IFOOD_ORDER_CANCELLED"}});
      ports::AuditEntry a = entry(e.OrderID, "platform_status", ports::kAuditResponse, "CANCELLED event from platform");
      a.StatusPara = "R";
      log(std::move(a));
      broadcast({{"type", "order_cancelled"}, {"plataforma", kPlatform}, {"order_id", e.OrderID}});
    } else if (settled->remembered) {
      // Nothing was shown for this order yet, so nothing is pushed to the interface.
      log_.Info("cancelamento antes do pedido — gravado STATUS=R para o pedido não ser importado",
                {{"order_id", e.OrderID}, {"event_id", e.ID}, {"code", "IFOOD_CANCEL_REMEMBERED"}});
      ports::AuditEntry a = entry(e.OrderID, "platform_status", ports::kAuditResponse,
                                  "CANCELLED event before the order: remembered as STATUS=R");
      a.StatusPara = "R";
      log(std::move(a));
    }
    return true;
  }

  bool handleStatusUpdate(const Event& e, const std::string& code) {
    auto changed = d_.Store->IFoodUpdateIFoodStatus(ctx_, e.OrderID, code);
    if (!changed) {
      log_.Warn("atualização de status falhou", {{"order_id", e.OrderID},
                                                 {"to_status", code},
                                                 {"err", changed.error()},
                                                 {"code", "IFOOD_STATUS_UPDATE_FAIL"}});
    }
    ports::AuditEntry a = entry(e.OrderID, "platform_status", ports::kAuditResponse, "status update: " + code);
    a.StatusPara = code;
    log(std::move(a));
    if (changed && *changed) {
      broadcast({{"type", "order_status"}, {"plataforma", kPlatform}, {"order_id", e.OrderID}, {"status_ifood", code}});
    }
    return ackEvent(e);
  }

  bool handleConcluded(const Event& e) {
    auto st = d_.Store->IFoodGetOrderStatus(ctx_, e.OrderID);
    if (!st) {
      log_.Warn("consulta de status falhou",
                {{"order_id", e.OrderID}, {"err", st.error()}, {"code", "IFOOD_STATUS_LOOKUP_FAIL"}});
      return false;
    }
    if (st->Found()) return handleStatusUpdate(e, "CONCLUDED");
    return concludeOnArrival(e);
  }

  // An order first seen already concluded: stored as "F", never announced nor released.
  bool concludeOnArrival(const Event& e) {
    bool acked = false;
    auto f = fetchArchiveParse(e, &acked);
    if (!f) return acked;
    if (auto r = d_.Store->IFoodInsertPlaceholder(ctx_, client_.IDConta(), e.OrderID, e.ID); !r) {
      // Sold or archived already: a known order, whose conclusion changes no live row.
      if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) return handleStatusUpdate(e, "CONCLUDED");
      log_.Warn("inserção do placeholder falhou",
                {{"order_id", e.OrderID}, {"err", r.error()}, {"code", "IFOOD_PLACEHOLDER_INSERT_FAIL"}});
      return false;
    }
    const auto& o = f->order;
    if (auto r = d_.Store->IFoodApplyReceivedOrder(ctx_, e.OrderID, f->raw, o.Header, o.Lines, o.Payments); !r) {
      // Another pass stored the order meanwhile: it is a known order now.
      if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) return handleStatusUpdate(e, "CONCLUDED");
      applyFailed(e, r.error());
      return false;
    }
    if (auto r = d_.Store->IFoodMarkConcluded(ctx_, e.OrderID); !r) {
      log_.Warn("falha ao marcar concluído na chegada",
                {{"order_id", e.OrderID}, {"err", r.error()}, {"code", "IFOOD_STATUS_UPDATE_FAIL"}});
    }
    log_.Info("pedido recebido já concluído — gravado sem importar",
              {{"order_id", e.OrderID}, {"display_id", o.Header.DisplayID}, {"code", "ORDER_CONCLUDED_ON_ARRIVAL"}});
    ports::AuditEntry a =
        entry(e.OrderID, "order_concluded_on_arrival", ports::kAuditInternal, "concluído na chegada, gravado sem importar");
    a.StatusPara = "F";
    log(std::move(a));
    return ackEvent(e);
  }

  bool ackEvent(const Event& e) {
    const auto start = clock_.SteadyNow();
    auto r = client_.AcknowledgeEvents(ctx_, {e.ID});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Since(start)).count();
    if (!r) {
      log_.Warn("ACK falhou", {{"event_id", e.ID}, {"order_id", e.OrderID}, {"err", r.error()}, {"code", "IFOOD_ACK_FAIL"}});
      ports::AuditEntry a = entry(e.OrderID, "ack", ports::kAuditError, "ACK failed: " + r.error().message());
      a.DuracaoMS = ms;
      log(std::move(a));
      return false;
    }
    ports::AuditEntry a = entry(e.OrderID, "ack", ports::kAuditRequest, "ACK sent, event_id=" + e.ID);
    a.StatusCode = 200;
    a.DuracaoMS = ms;
    log(std::move(a));
    return true;
  }

  static ports::AuditEntry entry(std::string_view order, std::string_view acao, std::string_view dir, std::string info) {
    ports::AuditEntry a;
    a.CodPedido = std::string(order);
    a.Plataforma = std::string(kPlatform);
    a.Acao = std::string(acao);
    a.Direcao = std::string(dir);
    a.Info = std::move(info);
    return a;
  }
  void log(ports::AuditEntry a) {
    if (d_.Audit) d_.Audit->Log(ctx_, std::move(a));
  }
  void audit(std::string_view order, std::string_view acao, std::string_view dir, std::string info) {
    log(entry(order, acao, dir, std::move(info)));
  }
  void broadcast(const core::Json& msg) {
    if (d_.Hub) d_.Hub->BroadcastJSON(msg);
  }

  const core::Context& ctx_;
  Client& client_;
  const IngestDeps& d_;
  const core::Clock& clock_;
  logging::Logger log_;
};

}  // namespace

void rearmNotReadyNotice() { notReadyLogged = false; }

void RunOnce(const core::Context& ctx, Client& client, const IngestDeps& deps) {
  if (!deps.Store) return;
  auto [pctx, cancel] = core::WithTimeout(ctx, kPassDeadline);
  Pass(pctx, client, deps).Run();
  cancel();
}

void RunIngestLoop(const core::Context& ctx, const std::shared_ptr<Client>& client, const IngestDeps& deps) {
  if (!client || !deps.Store) return;
  const core::Clock& clock = deps.Clock ? *deps.Clock : core::RealClock();
  // Read once: a changed interval reaches the account's next worker, not this one.
  std::chrono::nanoseconds interval = client->PollInterval();
  if (interval < kMinPollInterval) interval = kMinPollInterval;
  auto log = logging::WithComponent("ifood");
  log.Info("loop de ingestão ativo", {{"poll_interval_s", std::chrono::duration<double>(interval).count()}});

  if (client->Active() && client->Ready()) {
    RunOnce(ctx, *client, deps);
  } else if (!client->Ready()) {
    warnNotReadyOnce();
  }
  // A tick that comes during a pass is kept (one at most) and starts the next pass at once.
  core::Ticker ticker(interval, clock);
  while (ticker.Wait(ctx)) {
    if (!client->Active()) {
      if (deps.Health) deps.Health->ForgetAccount(kPlatform, client->IDConta());
    } else if (client->Ready()) {
      RunOnce(ctx, *client, deps);
    } else {
      warnNotReadyOnce();
    }
  }
  log.Info("loop de ingestão encerrado");
  ticker.Stop();
}

}  // namespace quintaro::ifood
