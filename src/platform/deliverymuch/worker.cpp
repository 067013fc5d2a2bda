/*
 * Drives one account's polling as a small state machine over two flags: whether the account was
 * last seen active and whether its companies went online. Tick and the polling loop feed the same
 * steps, so both keep the flags alike: an active, ready tick brings the companies online if needed
 * and then runs a pass, and an inactive one undoes that. The work on the orders themselves is left
 * to detail::Pass.
 */
#include "platform/deliverymuch/worker.hpp"

#include <fmt/format.h>

#include "platform/deliverymuch/worker_pass.hpp"
#include "platform/kit/poll_loop.hpp"

namespace quintaro::deliverymuch {

namespace {

// One notice for every Delivery Much account of the process.
kit::NoticeOnce& NotReadyNotice() {
  // A function-local static, so once one account has logged the notice, other accounts with
  // incomplete credentials stay silent.
  static kit::NoticeOnce once;
  return once;
}

}  // namespace

Worker::Worker(std::shared_ptr<Client> client, IngestDeps deps) : client_(std::move(client)), deps_(std::move(deps)) {}

void Worker::warnNotReadyOnce() {
  if (!NotReadyNotice().First()) return;
  logging::WithComponent("deliverymuch")
      .Info("credenciais incompletas — polling ocioso; configure login/senha", {{"code", "DM_CONFIG_INCOMPLETE"}});
}

void Worker::RunOnce(const core::Context& ctx) {
  if (!client_ || !deps_.Store) return;
  kit::RunPass(ctx, [&](const core::Context& pctx) { detail::Pass(pctx, *client_, deps_).Run(); });
}

void Worker::Tick(const core::Context& ctx) {
  if (!client_ || !deps_.Store) return;
  if (!client_->Active()) return inactiveTick(ctx);
  // Set before the readiness check: an account whose credentials are completed later and which is
  // then switched off still takes its companies offline.
  was_active_ = true;
  if (client_->Ready()) return activeTick(ctx);
  warnNotReadyOnce();
}

// A failed switch does not hold the orders back: the pass runs either way.
void Worker::activeTick(const core::Context& ctx) {
  // Retried on every active tick until one company has gone online; after that the flag holds
  // until the account is switched off.
  if (!online_) online_ = setCompaniesOnline(ctx);
  RunOnce(ctx);
}

void Worker::inactiveTick(const core::Context& ctx) {
  // A worker that starts on an inactive account sends no offline request, and clearing the flag
  // below keeps later inactive ticks from repeating it.
  if (was_active_ && client_->Ready()) setCompaniesOffline(ctx);
  if (deps_.Health) deps_.Health->ForgetAccount(detail::kPlatform, client_->IDConta());
  was_active_ = false;
  online_ = false;
}

void Worker::RunIngestLoop(const core::Context& ctx) {
  if (!client_ || !deps_.Store) return;
  auto loop = kit::ClientPollLoop(
      *client_, logging::WithComponent("deliverymuch").With({{"idconta", client_->IDConta()}}), deps_.Clock);
  loop.floor = kMinPollInterval;
  // Records the activation just as Tick does, because inactiveTick depends on it.
  loop.active = [&] {
    if (!client_->Active()) return false;
    was_active_ = true;
    return true;
  };
  loop.not_ready = [&] { warnNotReadyOnce(); };
  loop.inactive = [&] { inactiveTick(ctx); };
  loop.pass = [&](const core::Context& c) { activeTick(c); };
  kit::RunPollLoop(ctx, loop);
}

bool Worker::setCompaniesOnline(const core::Context& ctx) {
  auto [c, cancel] = core::WithTimeout(ctx, kSwitchDeadline);
  kit::IngestSteps k(c, std::string(detail::kPlatform), client_->IDConta(), detail::WorkerLog(c, client_->IDConta()),
                     kit::ServicesOf(deps_), detail::kTexts);
  bool any = false;
  // The token comes first because the company ids are read from it. Without a token or ids the
  // result is false, so the next tick tries again.
  if (auto t = client_->Token(c); t) {
    const auto ids = client_->CompanyUUIDs();
    if (ids.empty()) k.logger().Warn("auto-online sem uuid de loja no JWT", {{"code", "DM_ACTION_FAIL"}});
    for (const auto& id : ids) {
      if (auto r = client_->SetOnline(c, id); r) {
        // One success is enough: with two companies and one failure the result is still true.
        any = true;
        k.Audit("", "store_online", ports::kAuditResponse, id);
      } else {
        k.logger().Warn("auto-online falhou", {{"company", id}, {"err", r.error()}, {"code", "DM_ACTION_FAIL"}});
        k.Audit("", "store_online", ports::kAuditError, id + ": " + r.error().message());
      }
    }
  }
  cancel();
  return any;
}

void Worker::setCompaniesOffline(const core::Context& ctx) {
  auto [c, cancel] = core::WithTimeout(ctx, kSwitchDeadline);
  kit::IngestSteps k(c, std::string(detail::kPlatform), client_->IDConta(), detail::WorkerLog(c, client_->IDConta()),
                     kit::ServicesOf(deps_), detail::kTexts);
  // Uses the ids the client already holds and asks for no token first; a failure for one company
  // does not stop the rest.
  for (const auto& id : client_->CompanyUUIDs()) {
    if (auto r = client_->SetOffline(c, id); r) {
      k.Audit("", "store_offline", ports::kAuditResponse, id);
    } else {
      k.logger().Warn("auto-offline falhou", {{"company", id}, {"err", r.error()}, {"code", "DM_ACTION_FAIL"}});
      k.Audit("", "store_offline", ports::kAuditError, id + ": " + r.error().message());
    }
  }
  cancel();
}

}  // namespace quintaro::deliverymuch
