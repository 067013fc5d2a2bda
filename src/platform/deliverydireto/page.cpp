// The order listing's answers and the probe of one order (declared in parser.hpp).
#include "core/utf8.hpp"
#include "platform/deliverydireto/internal.hpp"
#include "platform/deliverydireto/parser.hpp"

namespace quintaro::deliverydireto {

namespace {

std::vector<std::string> documents(const std::vector<RawJSON>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  // Each document becomes a text of its own, independent of the parsed body.
  for (const RawJSON& e : entries) out.push_back(e.Compact());
  return out;
}

}  // namespace

core::Result<OrdersPage> DecodeOrdersPage(std::string_view body) {
  const std::string_view b = trimSpace(body);
  OrdersPage page;
  // A blank body is an empty page, not a failure, so the listing simply ends there.
  if (b.empty()) return page;
  if (b.front() == '[') {
    auto arr = RawJSON::Parse(b);
    if (!arr) return core::WrapFail("dd orders array", arr.error());
    page.Orders = documents(arr->items());
    page.Paging.TotalItems = static_cast<std::int64_t>(page.Orders.size());
    return page;
  }
  auto env = RawJSON::Parse(b);
  if (!env) return core::WrapFail("dd orders envelope", env.error());
  // The text `null` is valid JSON and passes the parse, so it is refused explicitly.
  if (env->kind() == RawJSON::Kind::kNull) return core::Fail("dd orders: formato desconhecido");
  RawFields f;
  const RawJSON* data = f.Obj(&*env, "data");
  page.Orders = documents(f.Entries(data, "orders"));
  const RawJSON* pagination = f.Obj(data, "pagination");
  page.Paging.CurrentOffset = f.Int(pagination, "currentOffset").value_or(0);
  page.Paging.Limit = f.Int(pagination, "limit").value_or(0);
  // Missing paging counts as 0, which ends the listing after this page: 0 + 50 orders already
  // reaches a total of 0.
  page.Paging.TotalItems = f.Int(pagination, "totalItems").value_or(0);
  // `f` keeps a failure across the reads, so one check covers them all. It comes before the `data`
  // test so that a wrong type is reported as itself and not as an unknown format.
  if (f.err) return core::WrapFail("dd orders envelope", *f.err);
  if (data == nullptr) return core::Fail("dd orders: formato desconhecido");
  return page;
}

// Only three fields are read, so a document that passes here can still fail in ParseOrder. JSON
// null gives an empty Probe without an error.
core::Result<Probe> OrderProbe(std::string_view doc) {
  auto root = RawJSON::Parse(doc);
  if (!root) return std::unexpected(root.error());
  Probe p;
  if (root->kind() == RawJSON::Kind::kNull) return p;
  RawFields f;
  if (!root->IsObject()) return core::Fail("json: cannot unmarshal a non-object into an order of type object");
  p.ID = ddID(f, &*root, "id");
  p.Status = core::ToUpper(core::TrimSpace(f.Text(&*root, "status")));
  p.IsCanceled = f.Bool(&*root, "isCanceled");
  if (f.err) return std::unexpected(*f.err);
  return p;
}

}  // namespace quintaro::deliverydireto
