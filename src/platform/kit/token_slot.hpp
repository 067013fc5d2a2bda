#pragma once
// One account's tokens as every marketplace client keeps them: the access token (fresh until its
// expiry minus the family's margin) and, for the families that renew through it here, the refresh
// token. Token acquisition goes one caller at a time; a caller waiting for another's acquisition
// gives up when its own context ends.
//
// The credentials generation: a client raises it (through Change) whenever the credentials its
// tokens belong to change. A token reply requested under an older generation is discarded, never
// written into memory or back to the store, so a reply in flight across such a change cannot put
// the old application's session into the new one. Check, update and write-back of a reply share
// one section (Commit) that Change also takes; a Change that raises nothing keeps a reply in
// flight, so a rotated refresh token is never lost.
//
// Locks, in order: the section, then the client's own lock, then the slot's token lock. The turn
// (one acquisition at a time) is taken before all of them and held across the token request.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time.hpp"

namespace quintaro::kit {

struct TokenSet {
  std::string Access;
  core::SysTime AccessExpiry{};  // zero when unset
  std::string Refresh;
  core::SysTime RefreshExpiry{};  // zero when unset
};

// A token reply dropped because the credentials changed while it was requested.
extern const core::Error ErrTokenReplyDiscarded;

class TokenSlot {
 public:
  TokenSlot(std::chrono::seconds margin, const core::Clock& clock, TokenSet initial = {});
  TokenSlot(const TokenSlot&) = delete;
  TokenSlot& operator=(const TokenSlot&) = delete;

  // ---- the held tokens --------------------------------------------------------------------------
  TokenSet Tokens() const;
  void Set(TokenSet t);
  // Non-empty and now before its expiry minus the margin.
  bool FreshAccess() const;
  // Non-empty and now before its expiry.
  bool UsableRefresh() const;
  // `prefix` followed by the access token; the error `missing` when there is none.
  core::Result<std::string> Header(std::string_view prefix, std::string_view missing) const;
  // Drops the access token and its expiry; the refresh token stays.
  void Invalidate();
  // The same, only while the access token is still `sent` (the one a refused request carried):
  // two calls refused at once must not throw away the token the first one renewed.
  void InvalidateIf(std::string_view sent);

  // ---- acquisition --------------------------------------------------------------------------------
  // The right to acquire a token, held until destroyed.
  class Turn {
   public:
    Turn(Turn&& o) noexcept : slot_(o.slot_) { o.slot_ = nullptr; }
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class TokenSlot;
    explicit Turn(TokenSlot* s) : slot_(s) {}
    TokenSlot* slot_;
  };
  // Waits for the turn; the context's own error once it ends first.
  core::Result<Turn> TakeTurn(const core::Context& ctx);

  // Nothing while a fresh access token is held; otherwise, in turn, the test again (another caller
  // may have renewed it meanwhile) and `obtain` with the generation current at that moment. The
  // caller copies the credentials it sends only after reading the generation.
  core::Result<void> Ensure(const core::Context& ctx, const std::function<core::Result<void>(std::uint64_t gen)>& obtain);

  // ---- changes ------------------------------------------------------------------------------------
  std::uint64_t Generation() const;
  // Runs `change` inside the section; when it answers true (the credentials the tokens belong to
  // changed) the generation goes up after it.
  void Change(const std::function<bool()>& change);
  // A token reply requested under `gen`: when that is still the generation, `update` changes the
  // held tokens and `after` (the write-back, logs) runs with the result, all inside the section,
  // and the answer is true. Otherwise nothing runs and the answer is false. `after` may read the
  // client but must not change its credentials: the section is not re-entrant.
  bool Commit(std::uint64_t gen, const std::function<void(TokenSet&)>& update,
              const std::function<void(const TokenSet&)>& after = nullptr);

  const core::Clock& clock() const { return clock_; }

 private:
  bool freshLocked(core::SysTime now) const;

  const std::chrono::seconds margin_;
  const core::Clock& clock_;

  std::mutex section_;
  std::uint64_t gen_ = 0;  // written under section_ and mu_, read under either

  mutable std::mutex mu_;
  TokenSet tokens_;

  std::mutex turn_mu_;
  std::condition_variable turn_cv_;
  bool busy_ = false;
};

}  // namespace quintaro::kit
