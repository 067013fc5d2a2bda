// Order-list discovery: platforms without an event feed are listed page by page, and every change
// of the list becomes a synthetic event; acknowledging one only records the status handled.
#include <charconv>
#include <initializer_list>

#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/events.hpp"

namespace quintaro::opendelivery {

using core::Fail;

namespace {

// Pads with zeros, so 5 March 2024 becomes 2024-03-05.
std::string CivilDate(const core::CivilTime& c) { return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day); }

}  // namespace

// Reads one page strictly: a single malformed order fails the whole page, so the discovery never
// mistakes an unreadable order for one that has left the list. A null document is an empty page.
core::Result<listPage> decodeListPage(std::string_view body) {
  auto doc = core::ParseJSON(body);
  if (!doc) return std::unexpected(doc.error());
  if (doc->is_null()) return listPage{};
  listPage out;
  auto paginate = core::GetObject(*doc, "paginate");
  if (!paginate) return std::unexpected(paginate.error());
  if (*paginate) {
    auto pages = core::GetInt(**paginate, "pages");
    if (!pages) return std::unexpected(pages.error());
    out.Pages = pages->value_or(0);
  }
  auto docs = core::GetArray(*doc, "docs");
  if (!docs) return std::unexpected(docs.error());
  // Without docs the page holds no orders, but the page count read above is still returned.
  if (!*docs) return out;
  for (const auto& d : **docs) {
    if (!d.is_object()) return Fail("docs: order is not an object");
    auto id = FirstText(d, {"id", "_id", "orderId"});
    if (!id) return std::unexpected(id.error());
    auto status = FirstText(d, {"status", "lastEvent"});
    if (!status) return std::unexpected(status.error());
    // Upper-casing here makes later comparisons with the recorded status independent of case:
    // "created" and "CREATED" are no change.
    out.Docs.push_back(listOrder{std::move(*id), core::ToUpper(*status)});
  }
  return out;
}

std::optional<listAck> parseListAck(std::string_view event_id, std::string_view order_id) {
  // Read against the order id the event carries, so an id holding ":" is split where it ends.
  const auto colon = event_id.find(':');
  if (colon == std::string_view::npos || colon == 0 || order_id.empty()) return std::nullopt;
  std::string_view rest = event_id.substr(colon + 1);
  // The prefix test must come first, since it guarantees that the first substr starts within rest.
  // The second yields an empty view when nothing follows the id, so "1:a" is rejected without
  // reading past the end.
  if (!rest.starts_with(order_id) || rest.substr(order_id.size()).substr(0, 1) != ":") return std::nullopt;
  const std::string_view status = rest.substr(order_id.size() + 1);
  // Companion events end in a bare colon and stop here, which is why acknowledging one records
  // nothing.
  if (status.empty()) return std::nullopt;
  listAck out;
  const std::string_view gen = event_id.substr(0, colon);
  const auto [end, ec] = std::from_chars(gen.data(), gen.data() + gen.size(), out.Gen);
  // from_chars stops at the first character it cannot use, so comparing end refuses a generation
  // such as "1x".
  if (ec != std::errc() || end != gen.data() + gen.size()) return std::nullopt;
  out.Status = std::string(status);
  return out;
}

// Ids that do not parse are ignored silently, so the caller sees no difference between them and a
// recorded status.
void Client::commitListAck(std::string_view event_id, std::string_view order_id) {
  auto ack = parseListAck(event_id, order_id);
  if (!ack) return;
  std::unique_lock lk(mu_);
  // The generation is compared under the same lock as the write, so an event issued under an
  // earlier generation cannot mark an order as handled in the current state.
  if (ack->Gen == list_gen_) list_state_[std::string(order_id)] = std::move(ack->Status);
}

core::Result<listPage> Client::fetchListPage(const core::Context& ctx, int page, std::string_view start_date,
                                             std::string_view end_date) {
  const core::FormValues query{{"end_date", std::string(end_date)},
                               {"limit", std::to_string(kListPageSize)},
                               {"page", std::to_string(page)},
                               {"start_date", std::string(start_date)}};
  // The discovery made sure of the token once for all its pages.
  kit::Call call("GET", spec_.ResourcePath + "/orders?" + core::FormEncode(query), kListReplyBytes,
                 kit::On401::DropAndFail);
  // The caller must have run ensureToken already, because this call will not fetch a token.
  call.ensure = false;
  call.headers.Set("Accept", "application/json");
  auto sent = frame_.Do(ctx, call);
  if (!sent) return std::unexpected(sent.error());
  const auto& resp = sent->resp;
  switch (resp.status) {
    case 401:
      return Fail("list discovery: 401");
    case 204:
      return listPage{};
    case 200:
    case 202: {
      // A blank body is an empty page, and an empty page ends the paging loop.
      if (core::TrimSpace(resp.body).empty()) return listPage{};
      auto p = decodeListPage(resp.body);
      if (!p) return core::WrapFail("list discovery decode", p.error());
      return p;
    }
    default:
      return kit::Refused("list discovery: ", resp);
  }
}

// Compares the listing with the statuses acknowledged so far. Nothing is recorded here, so an
// event is offered again on later polls until commitListAck stores its status.
core::Result<std::vector<Event>> Client::pollListDiscovery(const core::Context& ctx) {
  if (auto t = ensureToken(ctx); !t) return std::unexpected(t.error());

  // Yesterday to tomorrow on the store's calendar; noon keeps a day's step clear of offset changes.
  const core::CivilTime today = core::ToLocal(now());
  core::CivilTime noon;
  noon.year = today.year;
  noon.month = today.month;
  noon.day = today.day;
  noon.hour = 12;
  const TimePoint mid = core::FromCivil(noon);
  // Stepping a time point instead of the day number handles month ends: on 1 March 2024 the window
  // is 2024-02-29 to 2024-03-02.
  const std::string start = CivilDate(core::ToUTC(mid - std::chrono::hours(24)));
  const std::string end = CivilDate(core::ToUTC(mid + std::chrono::hours(24)));

  // Keyed by id, so an order that shifts between pages while they are being read counts once, with
  // the status seen last. It also fixes the order of events by id.
  std::map<std::string, std::string> noted;
  bool truncated = true;
  for (int page = 1; page <= kListMaxPages; ++page) {
    auto p = fetchListPage(ctx, page, start, end);
    // Leaving on a failed page comes before any use of list_state_, so a partial listing cannot
    // make orders look gone.
    if (!p) return std::unexpected(p.error());
    for (auto& o : p->Docs) {
      if (!o.ID.empty()) noted[o.ID] = o.Status;
    }
    const auto n = static_cast<std::int64_t>(p->Docs.size());
    // A short page alone does not end the loop if more pages are announced, and a full page never
    // does: with a page size of 50, 50 orders and a page count of 1 still cause a request for page
    // 2.
    if (n == 0 || (n < kListPageSize && page >= p->Pages)) {
      truncated = false;
      break;
    }
  }
  auto lg = log(ctx);
  if (truncated) {
    lg.Warn("descoberta por listagem truncada no teto de páginas — pedidos além do teto ficam invisíveis neste ciclo",
            {{"max_pages", kListMaxPages}, {"orders_seen", noted.size()}, {"code", "OD_LIST_TRUNCATED"}});
  }

  std::vector<Event> events;
  {
    // Taken only after the requests are done, so other users of the state do not wait on the
    // network.
    std::unique_lock lk(mu_);
    const std::string gen = std::to_string(list_gen_);
    for (const auto& [id, status] : noted) {
      auto it = list_state_.find(id);
      if (it != list_state_.end()) {
        if (it->second != status) events.push_back(Event{gen + ":" + id + ":" + status, id, status});
        continue;
      }
      // The type is CREATED whatever the status, but the id carries the real one. A new order "b"
      // found as CONFIRMED yields "0:b:CONFIRMED" with type CREATED, and acknowledging it records
      // CONFIRMED.
      events.push_back(Event{gen + ":" + id + ":" + status, id, "CREATED"});
      if (eventToStatus(status) != '\0' || status.find("CANCEL") != std::string::npos) {
        // Tells the consumer about the status a new order already has. Its id ends without a
        // status, leaving the CREATED event as the only one of the two that can be committed.
        events.push_back(Event{gen + ":" + id + ":", id, status});
      }
    }
    // After a truncated listing a missing order may lie beyond the last page read, and forgetting
    // it would announce it as new later.
    if (!truncated) std::erase_if(list_state_, [&](const auto& kv) { return !noted.contains(kv.first); });
  }
  // Polls that find nothing log at debug level, so routine cycles stay out of the info log.
  lg.Log(events.empty() ? logging::Level::Debug : logging::Level::Info, "descoberta por listagem OK",
         {{"orders_in_window", noted.size()}, {"count", events.size()}});
  return events;
}

}  // namespace quintaro::opendelivery
