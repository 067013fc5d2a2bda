/*
 * Holds one account's tokens, lets one caller at a time obtain new ones, and drops replies that
 * belong to superseded credentials. Ensure takes the turn and hands its callback the current
 * generation, which must come back to Commit with the reply. Change raises that number under the
 * same section_ Commit holds, so a reply is either written whole before a change or discarded
 * after it. turn_mu_ guards only the busy_ flag; it is the flag that stays set across the request.
 */
#include "platform/kit/token_slot.hpp"

#include <algorithm>

namespace quintaro::kit {

namespace {
// How often a waiter looks at a context that has no deadline (a cancellation has no wake-up).
constexpr auto kWaiterPoll = std::chrono::milliseconds(20);
}  // namespace

const core::Error ErrTokenReplyDiscarded("token reply discarded: the credentials changed while it was requested");

TokenSlot::TokenSlot(std::chrono::seconds margin, const core::Clock& clock, TokenSet initial)
    : margin_(margin), clock_(clock), tokens_(std::move(initial)) {}

TokenSet TokenSlot::Tokens() const {
  std::lock_guard lk(mu_);
  return tokens_;
}

void TokenSlot::Set(TokenSet t) {
  std::lock_guard lk(mu_);
  tokens_ = std::move(t);
}

bool TokenSlot::freshLocked(core::SysTime now) const {
  return !tokens_.Access.empty() && now < tokens_.AccessExpiry - margin_;
}

bool TokenSlot::FreshAccess() const {
  const auto now = clock_.Now();
  std::lock_guard lk(mu_);
  return freshLocked(now);
}

bool TokenSlot::UsableRefresh() const {
  const auto now = clock_.Now();
  std::lock_guard lk(mu_);
  return !tokens_.Refresh.empty() && now < tokens_.RefreshExpiry;
}

core::Result<std::string> TokenSlot::Header(std::string_view prefix, std::string_view missing) const {
  std::lock_guard lk(mu_);
  if (tokens_.Access.empty()) return core::Fail("{}", missing);
  return std::string(prefix) + tokens_.Access;
}

void TokenSlot::Invalidate() {
  std::lock_guard lk(mu_);
  tokens_.Access.clear();
  tokens_.AccessExpiry = core::SysTime{};
}

void TokenSlot::InvalidateIf(std::string_view sent) {
  std::lock_guard lk(mu_);
  if (tokens_.Access != sent) return;
  tokens_.Access.clear();
  tokens_.AccessExpiry = core::SysTime{};
}

TokenSlot::Turn::~Turn() {
  // A moved-from Turn has no slot, so only the last holder frees the turn.
  if (!slot_) return;
  {
    std::lock_guard lk(slot_->turn_mu_);
    slot_->busy_ = false;
  }
  slot_->turn_cv_.notify_one();
}

core::Result<TokenSlot::Turn> TokenSlot::TakeTurn(const core::Context& ctx) {
  std::unique_lock lk(turn_mu_);
  while (busy_) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    auto until = std::chrono::steady_clock::now() + kWaiterPoll;
    if (auto dl = ctx.Deadline()) until = std::min(until, *dl);
    turn_cv_.wait_until(lk, until);
  }
  // A context that ended while the turn came free still gives up: it could not send anything.
  if (auto err = ctx.Err()) return std::unexpected(*err);
  busy_ = true;
  return Turn(this);
}

core::Result<void> TokenSlot::Ensure(const core::Context& ctx,
                                     const std::function<core::Result<void>(std::uint64_t gen)>& obtain) {
  if (FreshAccess()) return {};
  auto turn = TakeTurn(ctx);
  if (!turn) return std::unexpected(turn.error());
  if (FreshAccess()) return {};
  // The local turn is destroyed after obtain returns, so the next waiter gets in whether it
  // succeeded or failed.
  return obtain(Generation());
}

std::uint64_t TokenSlot::Generation() const {
  std::lock_guard lk(mu_);
  return gen_;
}

void TokenSlot::Change(const std::function<bool()>& change) {
  std::lock_guard section(section_);
  if (!change()) return;
  std::lock_guard lk(mu_);
  ++gen_;
}

bool TokenSlot::Commit(std::uint64_t gen, const std::function<void(TokenSet&)>& update,
                       const std::function<void(const TokenSet&)>& after) {
  std::lock_guard section(section_);
  TokenSet now;
  {
    std::lock_guard lk(mu_);
    if (gen != gen_) return false;
    if (update) update(tokens_);
    // Copied so that after runs without mu_ and can call Tokens() without locking the same mutex
    // twice.
    now = tokens_;
  }
  if (after) after(now);
  return true;
}

}  // namespace quintaro::kit
