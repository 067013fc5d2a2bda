#pragma once
// Imports one raw order document into the integration tables again, outside the polling workers:
// the raw-order archive's replay and the operator's manual import. It does what a worker does for a
// new order minus everything that talks to the marketplace, and reports each step it took.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "domain/parsed_order.hpp"
#include "domain/replay_result.hpp"
#include "ports/audit.hpp"
#include "ports/movimento.hpp"
#include "ports/replay_store.hpp"

namespace quintaro::app {

// A marketplace's order parser, given the platform code (one Open Delivery parser serves fourteen
// codes) and the document.
using OrderParser = std::function<core::Result<domain::ParsedOrder>(std::string_view code, std::string_view raw)>;
// The parsers by platform code. Start-up fills it with every connector's parser; a code without a
// parser is answered "plataforma não suportada".
using ParserTable = std::map<std::string, OrderParser, std::less<>>;

struct ManualImportResult {
  std::string OrderID;  // empty when none was found
  domain::ReplayResult Result;
};

class Replayer {
 public:
  // `sales` answers whether the ERP already made a sale of an order.
  Replayer(std::shared_ptr<ports::ReplayStore> store, std::shared_ptr<ports::MovimentoReader> sales,
           std::shared_ptr<ports::AuditLogger> audit, ParserTable parsers);

  // Never fails of its own: every failure is inside the result. Replays of one order (platform and
  // order id) run one at a time; a replay waiting for another gives up when `ctx` ends.
  domain::ReplayResult Replay(const core::Context& ctx, std::string_view platform, std::string_view order,
                              std::string_view raw);

  // A pasted document: checked, its order id found, then replayed.
  ManualImportResult ImportManual(const core::Context& ctx, std::string_view platform, std::string_view raw);

  struct OrderLocks;

 private:
  std::shared_ptr<ports::ReplayStore> store_;
  std::shared_ptr<ports::MovimentoReader> sales_;
  std::shared_ptr<ports::AuditLogger> audit_;
  ParserTable parsers_;
  std::shared_ptr<OrderLocks> locks_;
};

std::shared_ptr<Replayer> NewReplayer(std::shared_ptr<ports::ReplayStore> store,
                                      std::shared_ptr<ports::MovimentoReader> sales,
                                      std::shared_ptr<ports::AuditLogger> audit, ParserTable parsers);

// The order id inside a pasted document: aiqfome's "data"."id", Anota AI's "info"."_id" or top-level
// "_id", else the top-level "id" on every platform; empty when there is none.
std::string extractOrderID(std::string_view code, std::string_view doc);

// A JSON number in plain decimal notation with the fewest digits that read back to the same double
// (12345, 12.5, 1e21 as twenty-two digits); a string trimmed; anything else empty.
std::string idToString(const core::Json* value);

}  // namespace quintaro::app
