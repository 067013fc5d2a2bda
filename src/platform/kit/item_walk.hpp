#pragma once
// The walk over an order's item tree that every family's lines come from, over either reader of
// the kit (Fields on a parsed tree, RawFields on a tree that keeps number texts).
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/parsed_order.hpp"

namespace quintaro::kit {

// Walks `items` and their children depth first, each entry before its children (the lists named by
// `child_keys`, in that order). `make(entry, parent)` gives the entry's line, or none to leave out
// the entry and everything under it; the walker sets the line's ParentIndex to `parent`, the index
// of the parent's line in `lines` (kTopLevelLine at the top).
//
// An explicit stack, not recursion: item trees nest as deep as the JSON reader allows, thousands of
// levels, which would exhaust a thread's stack long before. Stops at the first failure kept in `f`
// (a non-object entry among them, named after the list it is in).
template <class Reader, class Node, class Make>
void walkItems(Reader& f, const std::vector<Node>& items, std::string_view items_key,
               std::span<const std::string_view> child_keys, Make&& make,
               std::vector<domain::VovAzuvivizOrderLine>& lines) {
  struct Pending {
    const Node* item;
    int parent;
  };
  std::vector<Pending> stack;
  auto push = [&](const std::vector<Node>& entries, std::string_view key, int parent) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (const Node* child = f.Record(*it, key)) stack.push_back({child, parent});
    }
  };
  push(items, items_key, domain::kTopLevelLine);

  while (!stack.empty() && !f.err) {
    const auto [item, parent] = stack.back();
    stack.pop_back();
    std::optional<domain::VovAzuvivizOrderLine> line = make(*item, parent);
    if (f.err) break;
    if (!line) continue;
    line->ParentIndex = parent;
    lines.push_back(std::move(*line));
    const int self = static_cast<int>(lines.size() - 1);
    for (auto key = child_keys.rbegin(); key != child_keys.rend(); ++key) push(f.Entries(item, *key), *key, self);
  }
}

}  // namespace quintaro::kit
