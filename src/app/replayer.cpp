/*
 * Writes the JSON of one marketplace order into the integration tables and reports the steps
 * taken, with success or an error text at the end. Replay checks the stored status, guards against
 * duplicates, makes a placeholder row, parses and applies, all while holding a lock for that
 * order. ImportManual first tests pasted text and finds the order id, then hands over to Replay.
 * Platform differences sit in a set of store calls chosen by code, so the steps exist once. A
 * placeholder stays when a later step fails, and the next replay picks it up.
 */
#include "app/replayer.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "domain/erp_limits.hpp"
#include "domain/open_delivery_codes.hpp"
#include "domain/platform_code.hpp"
#include "ports/errors.hpp"

namespace quintaro::app {

// One lock per order being replayed, made on demand and dropped by its last user, so two replays of
// one order cannot both pass the guard before either writes.
struct Replayer::OrderLocks {
  // The slot goes when users reaches zero, so the map holds only orders being replayed at the
  // moment.
  struct Slot {
    int users = 0;  // replays holding or waiting for the order
    bool held = false;
  };
  // Guards the map and the fields of its slots. The condition variable is shared by all orders, so
  // a woken waiter has to look at its own slot again.
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, Slot, std::less<>> slots;

  // Waits for the order's turn; false when ctx ends first (the waiter then holds nothing).
  bool Acquire(const core::Context& ctx, const std::string& key) {
    std::unique_lock lk(mu);
    Slot& slot = slots[key];  // map nodes stay put, and this one lives while it has users
    // Counted before waiting: the current holder's Release then cannot erase the slot this
    // reference points to.
    ++slot.users;
    // The slot is tested before the context, so a free order is taken even when ctx has already
    // ended.
    while (slot.held) {
      if (ctx.Done()) {
        Leave(key, slot);
        return false;
      }
      // Short waits: an ending context cannot wake a condition variable.
      cv.wait_for(lk, std::chrono::milliseconds(20));
    }
    // The lock has been held since the test above, so no second waiter can take the same turn.
    slot.held = true;
    return true;
  }

  // To be called once after a successful Acquire. The holder is still counted in users, so the
  // slot must exist and the lookup needs no check.
  void Release(const std::string& key) {
    std::lock_guard lk(mu);
    auto it = slots.find(key);
    // Cleared before Leave, which may destroy the slot.
    it->second.held = false;
    Leave(key, it->second);
  }

 private:
  // The caller must hold mu and must not use slot afterwards. All waiters are woken, because
  // waking a single one could hit a replay waiting for another order.
  void Leave(const std::string& key, Slot& slot) {
    if (--slot.users == 0) slots.erase(key);
    cv.notify_all();
  }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequiredMsg = "plataforma, cod_pedido e json são obrigatórios";
constexpr std::string_view kUnsupportedMsg = "plataforma não suportada: ";

using domain::kOpenDeliveryCodes;

// Used for platform codes and for stored letters alike, so a stored "x " counts as "X".
std::string Normalize(std::string_view code) { return core::ToUpper(core::TrimSpace(code)); }

std::int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Collects the steps of one replay.
class stepRecorder {
 public:
  // The duration is measured at this call, so it belongs directly after the timed work.
  void ok(std::string_view action, std::string message, Clock::time_point start) {
    add(action, domain::kReplayStepOK, std::move(message), MillisSince(start));
  }
  void err(std::string_view action, std::string message, Clock::time_point start) {
    add(action, domain::kReplayStepErr, std::move(message), MillisSince(start));
  }
  // A failure found without timing anything (a refusal): its duration is 0 however long the text took.
  void refused(std::string_view action, std::string message) {
    add(action, domain::kReplayStepErr, std::move(message), 0);
  }
  // For a step that had nothing to do: it counts as OK and takes 0 ms.
  void info(std::string_view action, std::string message) { add(action, domain::kReplayStepOK, std::move(message), 0); }
  // Returns a copy of the steps so far, so a failed replay also shows what had succeeded before.
  domain::ReplayResult result(bool success, std::string error) const {
    std::lock_guard lk(mu_);
    return domain::ReplayResult{steps_, success, std::move(error)};
  }

 private:
  void add(std::string_view action, std::string_view status, std::string message, std::int64_t ms) {
    std::lock_guard lk(mu_);
    steps_.push_back(domain::ReplayStep{std::string(action), std::string(status), std::move(message), ms});
  }

  // Mutable because the const method result has to lock it too.
  mutable std::mutex mu_;
  std::vector<domain::ReplayStep> steps_;
};

// For input rejected before the first step, hence the empty step list.
domain::ReplayResult Failed(std::string error) { return domain::ReplayResult{{}, false, std::move(error)}; }

// Replay asks only whether a platform is kOwnAPI; this sets how much is noted about placeholders
// and failed applies.
enum class Family { kIFood, kOpenDelivery, kOwnAPI };

// The store operations one platform's replay calls. `account` is empty for iFood, whose rows are
// matched by order id alone.
struct Procedure {
  Family family;
  // May be empty, so it has to be tested before the call. A lookup without an account makes Replay
  // go on with an empty account text.
  std::function<core::Result<std::optional<std::string>>(const core::Context&, std::string_view order)> account;
  std::function<core::Result<ports::OrderStatusRef>(const core::Context&, std::string_view acct, std::string_view order)>
      status;
  std::function<core::Result<void>(const core::Context&, std::string_view acct, std::string_view order)> placeholder;
  // Takes the raw document beside the parsed order, so the store receives the text as it was
  // handed in.
  std::function<core::Result<void>(const core::Context&, std::string_view acct, std::string_view order,
                                   std::string_view raw, const domain::ParsedOrder& o)>
      apply;
};

constexpr std::string_view kReplayEvent = "replay";

// Anota AI, aiqfome, Delivery Direto and Delivery Much: the same four operations under their prefix.
#define QUINTARO_OWN_API_PROCEDURE(P)                                                                          \
  Procedure {                                                                                                  \
    Family::kOwnAPI, [&s](const core::Context& ctx, std::string_view order) { return s.P##GetOrderConta(ctx, order); }, \
        [&s](const core::Context& ctx, std::string_view acct, std::string_view order) {                       \
          return s.P##GetOrderStatus(ctx, acct, order);                                                       \
        },                                                                                                     \
        [&s](const core::Context& ctx, std::string_view acct, std::string_view order) {                       \
          return s.P##InsertPlaceholder(ctx, acct, order, kReplayEvent);                                      \
        },                                                                                                     \
        [&s](const core::Context& ctx, std::string_view acct, std::string_view order, std::string_view raw,   \
             const domain::ParsedOrder& o) {                                                                  \
          return s.P##ApplyReceivedOrder(ctx, acct, order, raw, o.Header, o.Lines, o.Payments);               \
        }                                                                                                      \
  }

// Chooses the store calls for a normalized code. The lambdas keep a reference to the store, so a
// Procedure must not outlive it.
std::optional<Procedure> procedureFor(ports::ReplayStore& s, const std::string& code) {
  if (code == domain::kPlatformIFood) {
    return Procedure{
        Family::kIFood, nullptr,
        [&s](const core::Context& ctx, std::string_view, std::string_view order) {
          // The account argument is ignored here, as it is when the order is applied.
          return s.IFoodGetOrderStatus(ctx, order);
        },
        // A replayed iFood order is filed under the default account.
        [&s](const core::Context& ctx, std::string_view, std::string_view order) {
          return s.IFoodInsertPlaceholder(ctx, domain::kDefaultAccountID, order, kReplayEvent);
        },
        [&s](const core::Context& ctx, std::string_view, std::string_view order, std::string_view raw,
             const domain::ParsedOrder& o) {
          return s.IFoodApplyReceivedOrder(ctx, order, raw, o.Header, o.Lines, o.Payments);
        }};
  }
  for (std::string_view od : kOpenDeliveryCodes) {
    if (code != od) continue;
    // These platforms share one set of calls and differ in the code they pass. It is copied into
    // the lambdas, which go on living after this function has returned.
    return Procedure{
        Family::kOpenDelivery,
        [&s, code](const core::Context& ctx, std::string_view order) { return s.ODGetOrderConta(ctx, code, order); },
        [&s, code](const core::Context& ctx, std::string_view acct, std::string_view order) {
          return s.ODGetOrderStatus(ctx, code, acct, order);
        },
        [&s, code](const core::Context& ctx, std::string_view acct, std::string_view order) {
          return s.ODInsertPlaceholder(ctx, code, acct, order, kReplayEvent);
        },
        [&s, code](const core::Context& ctx, std::string_view acct, std::string_view order, std::string_view raw,
                   const domain::ParsedOrder& o) {
          return s.ODApplyReceivedOrder(ctx, code, acct, order, raw, o.Header, o.Lines, o.Payments);
        }};
  }
  // The argument is pasted before the method names: AA turns into s.AAGetOrderConta,
  // s.AAGetOrderStatus and so on.
  if (code == domain::kPlatformAnotaAi) return QUINTARO_OWN_API_PROCEDURE(AA);
  if (code == domain::kPlatformAiqFome) return QUINTARO_OWN_API_PROCEDURE(AF);
  if (code == domain::kPlatformDeliveryDireto) return QUINTARO_OWN_API_PROCEDURE(DD);
  if (code == domain::kPlatformDeliveryMuch) return QUINTARO_OWN_API_PROCEDURE(DM);
  // No value means the platform has no store calls; Replay and ImportManual both report it as
  // unsupported.
  return std::nullopt;
}

#undef QUINTARO_OWN_API_PROCEDURE

// The fewest digits that read back to the same double, never in exponent form.
std::string PlainNumber(double v) {
  std::array<char, 400> buf{};  // a fixed-notation double needs at most about 330 characters
  // Fixed notation without a precision: 4711.0 becomes "4711" and 1e21 is written out as a 1 with
  // 21 zeros.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  // An empty text counts as "no id" for the callers.
  if (ec != std::errc()) return "";
  return std::string(buf.data(), end);
}

// The platform's parser, then the ERP's limits: an order the ERP's columns cannot hold is refused
// like a document that does not parse.
core::Result<domain::ParsedOrder> parseWithinLimits(const OrderParser& parse, const std::string& code,
                                                    std::string_view raw) {
  // Replay and ImportManual both parse through here, so a document refused by one is refused by
  // the other on the same grounds.
  auto parsed = parse(code, raw);
  if (!parsed) return parsed;
  if (auto fits = domain::CheckERPLimits(*parsed); !fits) return std::unexpected(fits.error());
  return parsed;
}

}  // namespace

// The lock table belongs to this instance, so turns are kept among replays that go through the
// same Replayer.
Replayer::Replayer(std::shared_ptr<ports::ReplayStore> store, std::shared_ptr<ports::MovimentoReader> sales,
                   std::shared_ptr<ports::AuditLogger> audit, ParserTable parsers)
    : store_(std::move(store)),
      sales_(std::move(sales)),
      audit_(std::move(audit)),
      parsers_(std::move(parsers)),
      locks_(std::make_shared<OrderLocks>()) {}

std::shared_ptr<Replayer> NewReplayer(std::shared_ptr<ports::ReplayStore> store,
                                      std::shared_ptr<ports::MovimentoReader> sales,
                                      std::shared_ptr<ports::AuditLogger> audit, ParserTable parsers) {
  return std::make_shared<Replayer>(std::move(store), std::move(sales), std::move(audit), std::move(parsers));
}

// Runs the numbered steps in order and stops at the first failure. The result then holds the
// finished steps plus the failed one, whose text is also the overall error.
domain::ReplayResult Replayer::Replay(const core::Context& ctx, std::string_view platform, std::string_view order,
                                      std::string_view raw) {
  const std::string code = Normalize(platform);
  const std::string id = core::TrimSpace(order);
  // Platform and order are trimmed before this test, so blanks alone count as missing; raw is
  // tested as it came.
  if (code.empty() || id.empty() || raw.empty()) return Failed(std::string(kRequiredMsg));
  auto parser = parsers_.find(code);
  std::optional<Procedure> proc = procedureFor(*store_, code);
  // Both halves are needed: a parser to read the document and store calls to write it.
  if (parser == parsers_.end() || !proc) return Failed(std::string(kUnsupportedMsg) + code);

  stepRecorder rec;
  // For work that was timed and failed. The refuse helper below gives the same kind of result with
  // a duration of 0.
  auto fail = [&rec](std::string_view action, const std::string& message, Clock::time_point start) {
    rec.err(action, message, start);
    return rec.result(false, message);
  };
  auto refuse = [&rec](std::string_view action, const std::string& message) {
    rec.refused(action, message);
    return rec.result(false, message);
  };
  // False for the own-API platforms: a reused placeholder is then not listed, a failed apply gets
  // no audit entry and the success texts are shorter.
  const bool notes_placeholder = proc->family != Family::kOwnAPI;

  // 1. The stored status, under the order's own turn.
  const std::string key = code + '\x1f' + id;
  // The separator in the key keeps code and id from running together. On failure the releasing
  // object does not exist yet, so nothing is released, and ctx.Err() has a value because Acquire
  // gives up only on an ended context.
  if (!locks_->Acquire(ctx, key)) return refuse(domain::kReplayCheckExisting, ctx.Err()->message());
  // Releases the turn at whichever return is taken below. The turn must last until after the
  // apply, or a second replay could pass the guard in between.
  struct Unlock {
    OrderLocks& locks;
    const std::string& key;
    ~Unlock() { locks.Release(key); }
  } unlock{*locks_, key};

  std::string acct;
  // Skipped for iFood, where acct stays empty.
  if (proc->account) {
    auto found = proc->account(ctx, id);
    if (!found) return refuse(domain::kReplayCheckExisting, found.error().message());
    acct = found->value_or("");
  }
  auto start = Clock::now();
  auto status = proc->status(ctx, acct, id);
  // A failed lookup ends the replay; treating it as an absent order could import it twice.
  if (!status) return fail(domain::kReplayCheckExisting, status.error().message(), start);
  rec.ok(domain::kReplayCheckExisting, "STATUS atual=" + core::Quote(status->Status), start);

  // 2. Only an absent order or a placeholder may be imported; an order the ERP already sold is not
  // imported again, even when its row went to the archive.
  const std::string stored = Normalize(status->Status);
  // An empty status means no row exists and a placeholder is inserted; "X" means one is there and
  // is reused; another letter, such as "P", is refused by the next test.
  const bool present = stored == "X";
  const std::string present_note = "row STATUS=X encontrada, sobrescrevendo o placeholder anterior";
  if (!stored.empty() && !present) {
    return refuse(domain::kReplayGuard,
                  fmt::format("pedido já existe com STATUS={}, importação abortada para não duplicar o movimento", stored));
  }
  // Optional: without a sales reader the guard rests on the status above and on the store's own
  // duplicate rule below.
  if (sales_) {
    start = Clock::now();
    auto sold = sales_->HasERPSale(ctx, id);
    // An unanswered question counts as a failure and not as "no sale".
    if (!sold) return fail(domain::kReplayGuard, sold.error().message(), start);
    if (*sold) {
      return refuse(domain::kReplayGuard, "pedido já tem venda no Tavelo, importação abortada para não duplicar o movimento");
    }
  }

  // 3. The placeholder.
  if (!present) {
    start = Clock::now();
    if (auto r = proc->placeholder(ctx, acct, id); !r) {
      // The store's own duplicate rule: the order sits in the archive or the ERP has sold it.
      if (core::Is(r.error(), ports::ErrOrderAlreadyImported)) {
        // Filed under the guard step although the insert found it, so a duplicate reads the same
        // whichever check noticed it.
        return refuse(domain::kReplayGuard,
                      r.error().message() + ", importação abortada para não duplicar o movimento");
      }
      return fail(domain::kReplayPlaceholder, r.error().message(), start);
    }
    rec.ok(domain::kReplayPlaceholder, "STATUS=X inserido", start);
  } else if (notes_placeholder) {
    rec.info(domain::kReplayPlaceholder, present_note);
  }

  // 4. Parse.
  start = Clock::now();
  // Comes after the placeholder, so a document that fails here leaves the row at X. A corrected
  // one can be replayed, since X passes the guard.
  auto parsed = parseWithinLimits(parser->second, code, raw);
  if (!parsed) return fail(domain::kReplayParse, parsed.error().message(), start);
  rec.ok(domain::kReplayParse,
         fmt::format("display_id={}, items={}, payments={}", parsed->Header.DisplayID, parsed->Lines.size(),
                     parsed->Payments.size()),
         start);

  // 5. Import.
  start = Clock::now();
  // Writes header, lines and payments over the placeholder in one store call. When it fails, the
  // steps already recorded stay in the result.
  auto applied = proc->apply(ctx, acct, id, raw, *parsed);
  if (!applied) {
    const std::string message = applied.error().message();
    rec.err(domain::kReplayApply, message, start);
    if (notes_placeholder) {
      ports::AuditEntry e;
      e.CodPedido = id;
      e.Plataforma = code;
      e.Acao = "replay";
      e.Direcao = std::string(ports::kAuditError);
      e.Info = "apply failed: " + message;
      audit_->Log(ctx, std::move(e));
    }
    return rec.result(false, message);
  }
  rec.ok(domain::kReplayApply, notes_placeholder ? "STATUS X→P, dados gravados" : "STATUS X→P", start);
  ports::AuditEntry done;
  done.CodPedido = id;
  done.Plataforma = code;
  done.Acao = "replay";
  done.Direcao = std::string(ports::kAuditInternal);
  done.Info = notes_placeholder
                  ? fmt::format("manual replay: items={}, payments={}", parsed->Lines.size(), parsed->Payments.size())
                  : "manual replay";
  // True on both ways here: the row was at X, either found so or inserted above.
  done.StatusDe = "X";
  done.StatusPara = "P";
  audit_->Log(ctx, std::move(done));
  return rec.result(true, "");
}

// Tests pasted text from the general to the particular before anything is written. Failures found
// here carry an empty order id; once Replay has been started, the id is returned with its result,
// good or bad.
ManualImportResult Replayer::ImportManual(const core::Context& ctx, std::string_view platform, std::string_view raw) {
  const std::string code = Normalize(platform);
  // Comes first, so broken text gets its own message and not the hint about a wrongly chosen
  // platform.
  if (!core::RawJSON::Parse(raw)) return {"", Failed("o conteúdo colado não é um JSON válido")};
  auto parser = parsers_.find(code);
  if (parser == parsers_.end() || !procedureFor(*store_, code)) {
    return {"", Failed(std::string(kUnsupportedMsg) + code)};
  }
  // Parsed here although Replay parses again: a document of the wrong platform is then turned away
  // before a placeholder is made.
  auto parsed = parseWithinLimits(parser->second, code, raw);
  if (!parsed) {
    return {"", Failed(fmt::format("o JSON não é um pedido válido da plataforma {} ({}). Confira se a plataforma "
                                   "selecionada está correta",
                                   code, parsed.error().message()))};
  }
  // A document can parse and still hold nothing usable. No lines, or a value of zero or less, is
  // taken as a sign of the wrong platform.
  if (parsed->Lines.empty() || !(parsed->Header.Valor > 0)) {
    return {"", Failed(fmt::format("o JSON não tem itens ou valor de pedido reconhecíveis para a plataforma {}. "
                                   "Confira se a plataforma selecionada está correta",
                                   code))};
  }
  std::string id = extractOrderID(code, raw);
  if (id.empty()) return {"", Failed("não foi possível identificar o código do pedido no JSON")};
  // Kept as its own statement, so Replay reads id before the next line moves it out.
  auto result = Replay(ctx, code, id, raw);
  return {std::move(id), std::move(result)};
}

// Turns an id member into text. An absent member, null, a boolean, an object and an array all give
// an empty text, which sends extractOrderID on to its next candidate.
std::string idToString(const core::Json* value) {
  if (value == nullptr) return "";
  if (value->is_number()) return PlainNumber(value->get<double>());
  // Trimmed, so " 4711 " gives "4711" and blanks alone count as no id.
  if (value->is_string()) return core::TrimSpace(value->get_ref<const std::string&>());
  return "";
}

// Looks for the id in the places used by the platform and takes the first that is not empty. The
// code is compared exactly, so it must already be normalized.
std::string extractOrderID(std::string_view code, std::string_view doc) {
  auto parsed = core::ParseJSON(doc);
  // A top-level array or a bare value has no members to search.
  if (!parsed || !parsed->is_object()) return "";
  const core::Json& root = *parsed;
  // The pointer leads into the parsed document and is valid only while that lives. Null means the
  // member is absent.
  auto member = [](const core::Json& obj, std::string_view key) -> const core::Json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  // A nested record's id, when the record is an object (or null, which holds nothing).
  auto nested = [&](std::string_view record, std::string_view key) -> std::string {
    const core::Json* r = member(root, record);
    // Without this test a text or number in the record's place would be searched for members.
    if (r == nullptr || !r->is_object()) return "";
    return idToString(member(*r, key));
  };
  // With {"data":{"id":77},"id":5} the answer is "77"; when data.id is missing or blank, the last
  // line gives "5".
  if (code == domain::kPlatformAiqFome) {
    if (std::string id = nested("data", "id"); !id.empty()) return id;
  }
  // Three places in turn: info._id, then the top-level _id, then id from the last line.
  if (code == domain::kPlatformAnotaAi) {
    if (std::string id = nested("info", "_id"); !id.empty()) return id;
    if (std::string id = idToString(member(root, "_id")); !id.empty()) return id;
  }
  // The only place for the other platforms and the last resort for the two above.
  return idToString(member(root, "id"));
}

}  // namespace quintaro::app
