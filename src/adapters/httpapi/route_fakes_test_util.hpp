/*
 * Each class here answers from public fields that a test fills in and keeps its inputs in public
 * vectors that the test reads afterwards. A test sets the fields, lets a route call the interface,
 * then compares what was recorded. The client, the store's two working writes and the archive's
 * list call record before they look at their failure switch, so a failing call leaves a trace too.
 * Store methods without a canned answer return the error "unused", which makes a route that calls
 * one fail visibly. Nothing is reset between calls: entries pile up for the life of the object.
 */
#pragma once
// Recording stand-ins for the objects behind Deps that the iFood, archive and update routes use.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapters/httpapi/deps.hpp"
#include "core/error.hpp"
#include "ports/ifood_store.hpp"
#include "ports/json_archive.hpp"

namespace quintaro::httpapi::testing {

// An iFood client that records each call ("confirm:o1", "user-code:cid") and answers with `fail`
// when it is set.
class FakeIFoodClient final : public IFoodAccountClient {
 public:
  explicit FakeIFoodClient(std::string name, bool ready = true) : name_(std::move(name)), ready_(ready) {}

  // While this holds a text, each call that goes through Record fails with it; Ready does not look
  // at it.
  std::optional<std::string> fail;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> cancellations;  // reason, code
  // Entry i belongs to calls[i], because Record appends to both.
  std::vector<std::optional<core::Context::Clock::duration>> remaining;  // time left at each call

  const std::string& name() const { return name_; }
  bool Ready() const override { return ready_; }
  core::Result<domain::UserCodeResponse> RequestUserCode(const core::Context& ctx, std::string_view id) override {
    // Recording and the failure check come first; the fixed answer below is built only on success
    // and is the same for any id.
    if (auto f = Record(ctx, "user-code", id); !f) return std::unexpected(f.error());
    domain::UserCodeResponse r;
    r.UserCode = "ABCD";
    r.AuthorizationCodeVerifier = "v";
    r.VerificationURL = "https://portal.example";
    r.VerificationURLComplete = "https://portal.example?c=ABCD";
    r.ExpiresIn = 600;
    return r;
  }
  core::Result<void> CompleteLink(const core::Context& ctx, std::string_view code) override {
    return Record(ctx, "link", code);
  }
  core::Result<void> ConfirmOrder(const core::Context& ctx, std::string_view id) override {
    return Record(ctx, "confirm", id);
  }
  core::Result<void> DispatchOrder(const core::Context& ctx, std::string_view id) override {
    return Record(ctx, "dispatch", id);
  }
  core::Result<void> ReadyToPickup(const core::Context& ctx, std::string_view id) override {
    return Record(ctx, "readyToPickup", id);
  }
  core::Result<void> RequestCancellation(const core::Context& ctx, std::string_view id, std::string_view reason,
                                         std::string_view code) override {
    // Stored before Record runs, so a failing request still shows its reason and code. The index
    // counts cancellations only: after ConfirmOrder and then RequestCancellation, the entry is
    // cancellations[0] but calls[1].
    cancellations.emplace_back(reason, code);
    return Record(ctx, "requestCancellation", id);
  }
  core::Result<void> AcceptCancellation(const core::Context& ctx, std::string_view id) override {
    return Record(ctx, "acceptCancellation", id);
  }
  core::Result<void> DenyCancellation(const core::Context& ctx, std::string_view id) override {
    return Record(ctx, "denyCancellation", id);
  }

 private:
  core::Result<void> Record(const core::Context& ctx, std::string_view what, std::string_view arg) {
    calls.push_back(std::string(what) + ":" + std::string(arg));
    remaining.push_back(ctx.Remaining());
    // The text is passed as an argument, not as the format string, so braces inside it are not
    // read as placeholders.
    if (fail) return core::Fail("{}", *fail);
    return {};
  }
  std::string name_;
  bool ready_;
};

// The iFood store calls the routes make; the order's account comes from `contas`.
class FakeIFoodStore final : public ports::IFoodStore {
 public:
  std::map<std::string, std::string> contas;  // order id -> stored account id
  bool fail_reads = false;
  bool fail_writes = false;
  std::vector<std::string> writes;  // "status:o1:CONFIRMED", "cancelled:o1"

  core::Result<void> IFoodApplyReceivedOrder(const core::Context&, std::string_view, std::string_view,
                                             const domain::OpenDeliveryOrderPatch&,
                                             const std::vector<domain::VovAzuvivizOrderLine>&,
                                             const std::vector<domain::IFoodPayment>&) override {
    return core::Fail("unused");
  }
  // There are three outcomes: an error when fail_reads is set, a successful empty optional for an
  // order missing from `contas`, and otherwise the stored id. With {"o1": "a1"}, "o1" yields "a1"
  // and "o2" yields the empty optional.
  core::Result<std::optional<std::string>> IFoodGetOrderConta(const core::Context&, std::string_view order) override {
    if (fail_reads) return core::Fail("read failed");
    auto it = contas.find(std::string(order));
    if (it == contas.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  core::Result<ports::OrderStatusRef> IFoodGetOrderStatus(const core::Context&, std::string_view) override {
    return core::Fail("unused");
  }
  core::Result<void> IFoodInsertPlaceholder(const core::Context&, std::string_view, std::string_view,
                                            std::string_view) override {
    return core::Fail("unused");
  }
  core::Result<bool> IFoodMarkCancelled(const core::Context&, std::string_view order) override {
    // Noted before the failure check, so a test can tell a write that failed from one that was
    // never tried. `contas` is not consulted: an unknown order gets true as well.
    writes.push_back("cancelled:" + std::string(order));
    if (fail_writes) return core::Fail("write failed");
    return true;
  }
  core::Result<bool> IFoodMarkConcluded(const core::Context&, std::string_view) override { return core::Fail("unused"); }
  core::Result<bool> IFoodRememberCancellation(const core::Context&, std::string_view, std::string_view,
                                               std::string_view) override {
    return core::Fail("unused");
  }
  core::Result<bool> IFoodOrderRowExists(const core::Context&, std::string_view) override {
    return core::Fail("unused");
  }
  core::Result<bool> IFoodUpdateIFoodStatus(const core::Context&, std::string_view order,
                                            std::string_view status) override {
    // Goes into the same vector as IFoodMarkCancelled, so a test can also check the sequence of
    // the two kinds of write.
    writes.push_back("status:" + std::string(order) + ":" + std::string(status));
    if (fail_writes) return core::Fail("write failed");
    return true;
  }
};

// An archive reader that serves `rows` and records the arguments of each list call.
class FakeArchive final : public ports::JSONArchiveReader {
 public:
  struct ListCall {
    std::string platform, search;
    domain::TimePoint from, to;
    int limit = 0, offset = 0;
  };
  std::vector<ports::JSONArchiveRow> rows;
  // Independent of rows.size(): a test can claim 50 matches while serving 2 rows.
  std::int64_t total = 0;
  std::optional<std::string> fail;
  std::vector<ListCall> lists;

  core::Result<std::optional<ports::JSONArchiveRow>> GetIFoodPedidosJSON(const core::Context&,
                                                                         std::int64_t cod) override {
    // An error and a missing row differ: `fail` gives an error, while a code that no row carries
    // gives a successful empty optional. This lookup leaves no entry in `lists`.
    if (fail) return core::Fail("{}", *fail);
    for (const auto& r : rows) {
      if (r.COD == cod) return std::optional<ports::JSONArchiveRow>(r);
    }
    return std::optional<ports::JSONArchiveRow>();
  }
  core::Result<ports::JSONArchivePage> ListIFoodPedidosJSON(const core::Context&, std::string_view platform,
                                                            std::string_view search, domain::TimePoint from,
                                                            domain::TimePoint to, int limit, int offset) override {
    lists.push_back(ListCall{std::string(platform), std::string(search), from, to, limit, offset});
    if (fail) return core::Fail("{}", *fail);
    ports::JSONArchivePage p;
    // No filtering or paging happens here: with 3 rows and limit 1 the page still holds all 3.
    // What the route asked for has to be checked through `lists`.
    p.Rows = rows;
    p.Total = total;
    return p;
  }
};

class FakeReplayer final : public RawOrderReplayer {
 public:
  std::vector<std::string> calls;  // "replay:IF:o1:<raw>", "import:IF:<raw>"
  std::vector<std::optional<core::Context::Clock::duration>> remaining;
  // Returned by both methods; there is no separate failure switch, so a test expresses a failed
  // replay through this value.
  domain::ReplayResult result;
  std::string found_id;

  domain::ReplayResult Replay(const core::Context& ctx, std::string_view platform, std::string_view order,
                              std::string_view raw) override {
    calls.push_back(fmt("replay", platform, order, raw));
    remaining.push_back(ctx.Remaining());
    return result;
  }
  ManualImport ImportManual(const core::Context& ctx, std::string_view platform, std::string_view raw) override {
    // The order is empty for an import but keeps its place, so platform "IF" with raw "{}" is
    // recorded as "import:IF::{}".
    calls.push_back(fmt("import", platform, "", raw));
    remaining.push_back(ctx.Remaining());
    return ManualImport{found_id, result};
  }

 private:
  // The raw text goes last and unescaped, so the colons of a JSON body stay in the tail of the
  // entry.
  static std::string fmt(std::string_view a, std::string_view p, std::string_view o, std::string_view raw) {
    return std::string(a) + ":" + std::string(p) + ":" + std::string(o) + ":" + std::string(raw);
  }
};

}  // namespace quintaro::httpapi::testing
