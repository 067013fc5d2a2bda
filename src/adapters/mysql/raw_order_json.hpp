#pragma once
// The raw-order table ifoodpedidosjson: every order document a marketplace sends, stored once per
// order and platform as received, paged for the operator's archive screen and read back whole.
// Not replicated.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "ports/json_archive.hpp"

namespace quintaro::mysql {

// Rows read per round trip while searching documents.
inline constexpr int kRawOrderSearchBatch = 200;

// Stores the document unless one is already stored for this order id and platform (the first one
// is kept). Platform and order id are stored untrimmed.
core::Result<void> SaveIFoodPedidoJSON(const core::Context& ctx, Executor& db, std::string_view platform,
                                       std::string_view order, std::string_view body);

// A page of stored documents (without their bytes), newest first. A limit outside 1..500 pages by
// 100; a negative offset is 0. `from`/`to` bound DATAHORA (TimePoint{} = no bound). A non-empty
// search matches, accent- and case-blind, the order id or the document text; the matching rows are
// streamed in batches and only the requested page is kept.
core::Result<ports::JSONArchivePage> ListIFoodPedidosJSON(const core::Context& ctx, Executor& db,
                                                          std::string_view platform, std::string_view search,
                                                          domain::TimePoint from, domain::TimePoint to, int limit,
                                                          int offset);

// The row with its document converted by archiveJSONUTF8; nullopt when there is none.
core::Result<std::optional<ports::JSONArchiveRow>> GetIFoodPedidosJSON(const core::Context& ctx, Executor& db,
                                                                       std::int64_t cod);

// Bytes that are not valid UTF-8 decoded from Windows-1252; anything else unchanged.
std::string archiveJSONUTF8(std::string_view bytes);

// The raw-order archive's database writer over this pool (start-up hands it to
// jsonarchive::ConfigureDB; the signature is jsonarchive::DBSaver's).
using RawOrderSaver = std::function<core::Result<void>(const core::Context& ctx, std::string_view platform,
                                                       std::string_view order_id, std::string_view doc)>;
RawOrderSaver MakeRawOrderDBSaver(std::shared_ptr<Executor> db);

}  // namespace quintaro::mysql
