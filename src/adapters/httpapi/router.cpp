/*
 * Patterns are cut into segments once, at registration, and each request path is cut the same way
 * and compared segment by segment. Match makes that choice for the body limit, the slow check and
 * Serve alike, so all three agree on the route for the same head. Register everything before
 * serving: Match hands out a pointer into routes_, which a later push_back could invalidate.
 */
#include "adapters/httpapi/router.hpp"

#include <algorithm>

namespace quintaro::httpapi {

namespace {

// Empty segments are kept: "/a/b" gives {"a", "b"}, "/a/" gives {"a", ""} and "/" gives {""}. A
// trailing slash therefore changes the count and the match.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// "{}" has no name inside and counts as static text.
bool IsParam(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

}  // namespace

void Router::Handle(std::string_view method, std::string_view pattern, Handler h, std::size_t body_limit, Gate gate,
                    bool slow) {
  routes_.push_back(Route{std::string(method), Split(pattern), std::move(h), body_limit, std::move(gate), slow});
}

void Router::GroupFallback(std::string prefix, Middleware mw) {
  groups_.push_back(Group{std::move(prefix), std::move(mw)});
}

const Router::Route* Router::Match(const Request& r, std::vector<std::string>& segs,
                                   std::vector<std::string>* allowed) const {
  segs = Split(r.path);
  const Route* best = nullptr;
  std::vector<int> best_score;
  for (const auto& route : routes_) {
    if (route.segments.size() != segs.size()) continue;
    std::vector<int> score;
    bool match = true;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (IsParam(route.segments[i])) {
        if (segs[i].empty()) {
          match = false;
          break;
        }
        score.push_back(0);
      } else if (route.segments[i] == segs[i]) {
        score.push_back(1);
      } else {
        match = false;
        break;
      }
    }
    if (!match) continue;
    // Checked after the path, so `allowed` gathers only methods of routes whose path fits, each
    // once.
    if (route.method != r.method) {
      if (allowed && std::find(allowed->begin(), allowed->end(), route.method) == allowed->end()) {
        allowed->push_back(route.method);
      }
      continue;
    }
    // Earlier segments decide first: a static segment wins over a parameter at the same place.
    if (!best || score > best_score) {
      best = &route;
      // Scores compare left to right: for "/a/b", pattern "/a/{x}" scores {1, 0} and beats
      // "/{x}/b" with {0, 1}. On equal scores the route registered first stays.
      best_score = std::move(score);
    }
  }
  return best;
}

std::optional<std::size_t> Router::BodyLimitFor(const Request& head) const {
  std::vector<std::string> segs;
  const Route* route = Match(head, segs, nullptr);
  if (!route) return std::nullopt;
  if (route->gate && !route->gate(head)) return std::nullopt;
  return route->body_limit;
}

bool Router::SlowFor(const Request& head) const {
  std::vector<std::string> segs;
  const Route* route = Match(head, segs, nullptr);
  return route && route->slow && (!route->gate || route->gate(head));
}

void Router::Serve(ResponseWriter& w, Request& r) const {
  std::vector<std::string> segs;
  std::vector<std::string> allowed;
  const Route* best = Match(r, segs, &allowed);
  if (!best) {
    // Only the first registered group whose prefix fits handles the miss.
    for (const auto& g : groups_) {
      if (!r.path.starts_with(g.prefix)) continue;
      Handler miss = [allowed](ResponseWriter& w2, Request&) {
        if (!allowed.empty()) {
          std::string allow;
          for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
          w2.Header().Set("Allow", allow);
          PlainError(w2, "405 method not allowed", 405);
        } else {
          PlainError(w2, "404 page not found", 404);
        }
      };
      g.mw(std::move(miss))(w, r);
      return;
    }
    if (!allowed.empty()) {
      std::string allow;
      for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
      w.Header().Set("Allow", allow);
      PlainError(w, "405 method not allowed", 405);
      return;
    }
    PlainError(w, "404 page not found", 404);
    return;
  }
  r.params.clear();
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (IsParam(best->segments[i])) {
      // Strips the braces: "{cod}" has 5 characters, so substr(1, 3) gives "cod".
      r.params.emplace_back(best->segments[i].substr(1, best->segments[i].size() - 2), segs[i]);
    }
  }
  best->handler(w, r);
}

}  // namespace quintaro::httpapi
