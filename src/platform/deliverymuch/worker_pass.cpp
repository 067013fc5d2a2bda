// The pass: the order list, the decision for each listed order and the new-order steps.
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "domain/erp_limits.hpp"
#include "logging/jsonarchive/archive.hpp"
#include "platform/deliverymuch/worker_pass.hpp"
#include "ports/errors.hpp"

namespace quintaro::deliverymuch::detail {

logging::Logger WorkerLog(const core::Context& ctx, std::string_view acct) {
  return logging::WithComponentCtx(ctx, "deliverymuch").With({{"idconta", acct}});
}

std::optional<domain::TimePoint> probeCreatedAt(std::string_view doc) {
  auto root = core::ParseJSON(doc);
  if (!root || !root->is_object()) return std::nullopt;
  auto text = core::GetString(*root, "created_at");
  if (!text || !*text || core::TrimSpace(**text).empty()) return std::nullopt;
  auto at = parseDMDate(**text);
  if (!at) return std::nullopt;
  return *at;
}

Pass::Pass(const core::Context& ctx, Client& client, const IngestDeps& deps)
    : ctx_(ctx),
      client_(client),
      acct_(client.IDConta()),
      deps_(deps),
      store_(*deps.Store),
      k_(ctx, std::string(kPlatform), acct_, WorkerLog(ctx, acct_), kit::ServicesOf(deps), kTexts),
      log_(k_.logger()) {}

void Pass::Run() {
  auto body = client_.FetchOrders(ctx_);
  if (!body) return k_.PollFailed(body.error());
  // The platform answered: the account is alive even when the body then does not read.
  k_.PollAlive();
  auto docs = DecodeOrders(*body);
  if (!docs) {
    log_.Warn("decode falhou", {{"err", docs.error()}, {"code", "DM_DECODE_FAIL"}});
    return;
  }
  if (docs->empty()) return;
  log_.Info("pedidos recebidos", {{"count", docs->size()}});
  k_.Audit("", "polling", ports::kAuditResponse, fmt::format("orders: {}", docs->size()));
  for (const auto& raw : *docs) processOrder(raw);
}

void Pass::processOrder(const std::string& raw) {
  auto probe = OrderProbe(raw);
  if (!probe || probe->ID.empty()) return;
  const Probe& p = *probe;
  auto st = store_.DMGetOrderStatus(ctx_, acct_, p.ID);
  if (!st) {
    log_.Warn("consulta de status falhou", {{"order_id", p.ID}, {"err", st.error()}, {"code", "DM_ORDER_EXISTS_FAIL"}});
    return;
  }
  const bool exists = !st->Status.empty();

  if (p.Status == "CANCELED" || p.Status == "CANCELLED") {
    if (!exists) return;
    auto changed = store_.DMMarkCancelled(ctx_, acct_, p.ID);
    if (!changed) {
      log_.Warn("marcar cancelado falhou", {{"order_id", p.ID}, {"err", changed.error()}, {"code", "DM_MARK_CANCELLED_FAIL"}});
      return;
    }
    if (!*changed) return;
    k_.AuditCancelled(p.ID, "DM " + p.Status);
    k_.Broadcast({{"type", "order_cancelled"}, {"plataforma", kPlatform}, {"order_id", p.ID}});
    return;
  }
  if (exists && !kit::IsPlaceholder(st->Status)) return syncStatusForExisting(p, *st, raw);
  if (exists) {
    // Stopped half-way earlier (parse or store failure, program stopped): whatever the platform
    // says now, the order is taken in.
    k_.Audit(p.ID, "placeholder_retry", ports::kAuditInternal, "retrying stuck STATUS=X placeholder");
    return ingestNewOrder(p, raw, /*retry=*/true);
  }
  if (p.Status == "OPENED" && p.Stage == "WAITING_COMPANY") return ingestNewOrder(p, raw, /*retry=*/false);
  log_.Debug("ignorando pedido novo fora do estado pendente",
             {{"order_id", p.ID}, {"platform_status", p.Status}, {"stage", p.Stage}});
}

void Pass::ingestNewOrder(const Probe& p, const std::string& raw, bool retry) {
  const std::string& id = p.ID;
  // Kept before anything is decided, so even an order never taken in can be replayed.
  jsonarchive::SaveOrder(kPlatform, id, raw);
  if (auto created = probeCreatedAt(raw); created && k_.clock().Now() - *created > kit::kMaxOrderAge) {
    log_.Info("pedido descartado por idade", {{"order_id", id}, {"created_at", *created}, {"code", "ORDER_TOO_OLD"}});
    return;
  }
  if (!retry) {
    k_.Audit(id, "event_received", ports::kAuditResponse, "DM " + p.Status);
    if (auto r = store_.DMInsertPlaceholder(ctx_, acct_, id, p.Status); !r) {
      log_.Warn("placeholder falhou", {{"order_id", id}, {"err", r.error()}, {"code", "DM_PLACEHOLDER_FAIL"}});
      k_.Audit(id, "order_placeholder", ports::kAuditError, r.error().message());
      return;
    }
  }
  auto parsed = ParseOrder(raw);
  // An amount the ERP's columns cannot hold makes the document as unreadable as bad JSON.
  if (parsed) {
    if (auto fits = domain::CheckERPLimits(*parsed); !fits) parsed = std::unexpected(core::Wrap("dm parse", fits.error()));
  }
  if (!parsed) {
    log_.Warn("parse falhou", {{"order_id", id}, {"err", parsed.error()}, {"code", "DM_PARSE_FAIL"}});
    k_.Audit(id, "order_parsed", ports::kAuditError, parsed.error().message());
    return;
  }
  const auto& o = *parsed;
  const kit::EventRef ref{p.Status, id};
  const auto outcome = k_.Import(ref, [&] {
    return store_.DMApplyReceivedOrder(ctx_, acct_, id, raw, o.Header, o.Lines, o.Payments);
  });
  if (outcome == kit::IngestSteps::Outcome::Failed) return;
  if (outcome == kit::IngestSteps::Outcome::Duplicate) {
    // Another pass took it in first and owns the remaining steps.
    log_.Debug("pedido já importado", {{"order_id", id}});
    return;
  }
  ports::AuditEntry saved = k_.Entry(id, "order_saved", ports::kAuditInternal, fmt::format("saved, items={}", o.Lines.size()));
  saved.StatusDe = "X";
  saved.StatusPara = "P";
  k_.Log(std::move(saved));
  log_.Info("pedido gravado",
            {{"order_id", id}, {"item_count", o.Lines.size()}, {"order_total", o.Header.Valor}, {"code", "DM_ORDER_SAVED"}});

  // Sent once: a failure is only recorded, the platform keeps listing the order anyway.
  if (auto r = client_.Receive(ctx_, id); !r) {
    log_.Warn("receive (ack) falhou", {{"order_id", id}, {"err", r.error()}, {"code", "DM_ACTION_FAIL"}});
    k_.Audit(id, "order_receive", ports::kAuditError, r.error().message());
  }
  k_.Broadcast({{"type", "new_order"}, {"plataforma", kPlatform}, {"order_id", id}, {"display_id", o.Header.DisplayID}});
  k_.ReleaseOnArrival(id, [&] { return store_.DMGetOrderStatus(ctx_, acct_, id); });
}

}  // namespace quintaro::deliverymuch::detail
