#pragma once
// The raw-order archive table (ifoodpedidosjson): its row and the paging reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/time_point.hpp"

namespace quintaro::ports {

struct JSONArchiveRow {
  std::int64_t COD = 0;
  std::string CODPedido;
  domain::TimePoint DataHora{};  // when the document was stored
  std::string Plataforma;
  std::string JSONBytes;  // the document; never part of the row's JSON

  bool operator==(const JSONArchiveRow&) const = default;
};

// {"cod","cod_pedido","data_hora","plataforma"}; the document is sent under a key of its own.
nlohmann::ordered_json ToJSON(const JSONArchiveRow& r);

struct JSONArchivePage {
  std::vector<JSONArchiveRow> Rows;  // without their documents
  std::int64_t Total = 0;            // rows matching the filter, over all pages
};

class JSONArchiveReader {
 public:
  virtual ~JSONArchiveReader() = default;
  // The row with its document, or nullopt.
  virtual core::Result<std::optional<JSONArchiveRow>> GetIFoodPedidosJSON(const core::Context& ctx,
                                                                          std::int64_t cod) = 0;
  // `from` and `to` bound the storage time; TimePoint{} means no bound.
  virtual core::Result<JSONArchivePage> ListIFoodPedidosJSON(const core::Context& ctx, std::string_view platform,
                                                             std::string_view search, domain::TimePoint from,
                                                             domain::TimePoint to, int limit, int offset) = 0;
};

}  // namespace quintaro::ports
