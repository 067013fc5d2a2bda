/*
 * Each turn fetches a raw body through the client, decodes it with DecodeOrdersPage, moves its
 * documents into the result and derives the next offset from the decoded paging. NextOffset is set
 * only when the page cap stops the loop, so a caller feeding it back resumes there and otherwise
 * starts over.
 */
#include "platform/deliverydireto/listing.hpp"

#include <limits>

#include "logging/logger.hpp"
#include "platform/deliverydireto/parser.hpp"

namespace quintaro::deliverydireto {

Listing fetchAllOrders(const core::Context& ctx, Client& client, int start_offset) {
  Listing out;
  int offset = start_offset < 0 ? 0 : start_offset;
  for (int page = 1; page <= kMaxPagesPerCall; ++page) {
    auto body = client.FetchOrdersPage(ctx, offset);
    if (!body) {
      out.Err = body.error();
      return out;
    }
    auto decoded = DecodeOrdersPage(*body);
    if (!decoded) {
      out.Err = decoded.error();
      return out;
    }
    const auto count = static_cast<std::int64_t>(decoded->Orders.size());
    const Pagination p = decoded->Paging;
    // Done before the paging checks, so the page that ends the listing is still returned.
    for (auto& doc : decoded->Orders) out.Orders.push_back(std::move(doc));
    // An array answer carries no offset of its own: its paging is 0, 0 and its count.
    const std::int64_t next = p.CurrentOffset + count;
    if (count == 0 || next >= p.TotalItems) return out;
    // Without progress past the requested offset the loop would read the same page again; the
    // upper bound keeps the cast below in range.
    if (next <= offset || next > std::numeric_limits<int>::max()) {
      logging::WithComponentCtx(ctx, "deliverydireto")
          .Debug("paginação inconsistente — listagem encerrada",
                 {{"id_conta", client.IDConta()}, {"offset", offset}, {"current_offset", p.CurrentOffset},
                  {"total_items", p.TotalItems}});
      return out;
    }
    offset = static_cast<int>(next);
  }
  logging::WithComponentCtx(ctx, "deliverydireto")
      .Debug("listagem excedeu o teto de páginas do tick — continua no próximo",
             {{"id_conta", client.IDConta()}, {"next_offset", offset}, {"orders", out.Orders.size()}});
  out.NextOffset = offset;
  return out;
}

}  // namespace quintaro::deliverydireto
