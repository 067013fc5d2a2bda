#include "adapters/mysql/audit_repo.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adapters/mysql/text_sanitize.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {
namespace {

Value text_or_null(const std::string& s) {
  if (s.empty()) return Value();
  return Value(s);
}

// How long Close waits for a drain task stuck in a call that ignores its cancellation before
// leaving it behind.
constexpr std::chrono::seconds kAbandonGrace{1};

}  // namespace

struct AuditRepo::State {
  std::shared_ptr<Executor> db;
  AuditRepoOptions opts;
  std::mutex mu;
  std::condition_variable cv;        // entries queued, or closing
  std::condition_variable done_cv;   // drain task ended
  std::deque<ports::AuditEntry> queue;
  bool closed = false;
  bool done = false;
  std::size_t dropped_at_close = 0;
  // Cancels the insert in flight when Close gives up waiting.
  std::pair<core::Context, core::Context::CancelFunc> root = core::WithCancel(core::Context::Background());
};

core::Result<void> insertAuditEntry(const core::Context& ctx, Executor& db, const ports::AuditEntry& e) {
  Value info;
  if (auto bytes = taveloBlob(e.Info)) info = Value(Blob{std::move(*bytes)});
  auto r = db.Exec(ctx,
                   "INSERT INTO ifoodlogs (DATAHORA, CODPEDIDO, INFO, STATUSCODE, PLATAFORMA, ACAO, DIRECAO, "
                   "STATUS_DE, STATUS_PARA, DURACAO_MS, REQUEST_ID) VALUES (NOW(), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   text_or_null(e.CodPedido), info, e.StatusCode, text_or_null(e.Plataforma), text_or_null(e.Acao),
                   text_or_null(e.Direcao), text_or_null(e.StatusDe), text_or_null(e.StatusPara), e.DuracaoMS,
                   text_or_null(e.RequestID));
  if (!r) return std::unexpected(r.error());
  return {};
}

AuditRepo::AuditRepo(std::shared_ptr<Executor> db, AuditRepoOptions opts) : state_(std::make_shared<State>()) {
  state_->db = std::move(db);
  state_->opts = opts;
  // The task owns a share of the state, so a task left behind by Close stays safe to run.
  std::thread([s = state_] {
    auto log = logging::WithComponent("mysql");
    std::unique_lock lk(s->mu);
    for (;;) {
      s->cv.wait(lk, [&] { return !s->queue.empty() || s->closed; });
      if (s->queue.empty()) break;
      ports::AuditEntry e = std::move(s->queue.front());
      s->queue.pop_front();
      lk.unlock();
      auto [ctx, cancel] = core::WithTimeout(s->root.first, s->opts.insert_timeout);
      if (auto r = insertAuditEntry(ctx, *s->db, e); !r) {
        log.Warn("falha ao inserir auditoria",
                 {{"action", e.Acao}, {"order_id", e.CodPedido}, {"err", r.error()}, {"code", "AUDIT_INSERT_FAIL"}});
      }
      cancel();
      lk.lock();
    }
    s->done = true;
    s->done_cv.notify_all();
  }).detach();
}

AuditRepo::~AuditRepo() { Close(); }

std::shared_ptr<AuditRepo> NewAuditRepo(std::shared_ptr<Executor> db, AuditRepoOptions opts) {
  return std::make_shared<AuditRepo>(std::move(db), opts);
}

void AuditRepo::Log(const core::Context& ctx, ports::AuditEntry entry) {
  if (entry.RequestID.empty()) {
    if (auto id = ctx.Value(core::kRequestIDKey); id && !id->empty()) entry.RequestID = *id;
  }
  std::unique_lock lk(state_->mu);
  if (state_->closed) {
    lk.unlock();
    logging::WithComponentCtx(ctx, "mysql")
        .Warn("auditoria encerrada, entrada descartada",
              {{"action", entry.Acao}, {"order_id", entry.CodPedido}, {"code", "AUDIT_CLOSED"}});
    return;
  }
  if (state_->queue.size() >= state_->opts.capacity) {
    lk.unlock();
    logging::WithComponentCtx(ctx, "mysql")
        .Warn("fila de auditoria cheia, entrada descartada",
              {{"action", entry.Acao}, {"order_id", entry.CodPedido}, {"code", "AUDIT_QUEUE_FULL"}});
    return;
  }
  state_->queue.push_back(std::move(entry));
  lk.unlock();
  state_->cv.notify_one();
}

void AuditRepo::Close() {
  auto& s = *state_;
  std::unique_lock lk(s.mu);
  if (s.closed) {
    // A second Close waits no longer than the first one did.
    return;
  }
  s.closed = true;
  s.cv.notify_all();
  if (s.done_cv.wait_for(lk, s.opts.close_timeout, [&] { return s.done; })) return;

  // The database is not taking the entries: give up on what is still queued, interrupt the insert
  // in flight and leave the task to finish on its own.
  s.dropped_at_close = s.queue.size();
  s.queue.clear();
  lk.unlock();
  s.root.second();
  logging::WithComponent("mysql").Warn("auditoria encerrada sem gravar todas as entradas",
                                       {{"dropped", s.dropped_at_close}, {"code", "AUDIT_DRAIN_TIMEOUT"}});
  lk.lock();
  s.done_cv.wait_for(lk, kAbandonGrace, [&] { return s.done; });
}

}  // namespace quintaro::mysql
