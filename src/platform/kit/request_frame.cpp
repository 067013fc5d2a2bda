/*
 * Sends a client's API calls and turns refused replies into errors. One send makes sure of the
 * token, builds the bearer header from the slot, fills in the request and lets the family decorate
 * it. Around that, a 401 is handled by the call's policy: the token that was sent is dropped and,
 * for a renewal, a new one is obtained and the call sent once more. A refusal by status still
 * comes back as a result, so the caller must check the status itself.
 */
#include "platform/kit/request_frame.hpp"

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/utf8.hpp"
#include "ports/errors.hpp"

namespace quintaro::kit {

std::string TrimBase(std::string_view url) {
  std::string b = core::TrimSpace(url);
  while (!b.empty() && b.back() == '/') {
    b.pop_back();
    // Trimming after each slash uncovers the next one: "x/ /" becomes "x/", then "x".
    b = core::TrimSpace(b);
  }
  return b;
}

std::string OrderSegment(std::string_view order_id) {
  if (order_id == "." || order_id == "..") {
    std::string out;
    for (std::size_t i = 0; i < order_id.size(); ++i) out += "%2E";
    return out;
  }
  return core::PathEscape(order_id);
}

std::unexpected<core::Error> Refused(std::string_view prefix, const httpx::Response& r) {
  return core::Fail("{}status {} {}", prefix, r.status, Preview(r.body));
}

core::Result<std::string> FetchedOrder(const logging::Logger& log, httpx::Response& r, std::string_view order_id,
                                       bool log_json, const OrderFetchLines& lines) {
  if (r.status != 200) {
    log.Warn("GET do pedido falhou", {{"order_id", order_id},
                                      {"http_status", r.status},
                                      {"body_bytes", r.body.size()},
                                      {"code", lines.fail_code}});
    return Refused("get order: ", r);
  }
  if (lines.ok_with_status) {
    log.Info("GET do pedido OK", {{"order_id", order_id}, {"http_status", r.status}, {"body_bytes", r.body.size()}});
  } else {
    log.Info("GET do pedido OK", {{"order_id", order_id}, {"body_bytes", r.body.size()}});
  }
  if (log_json && !r.body.empty()) log.Debug(lines.preview, {{"order_id", order_id}, {"json_preview", OrderPreview(r.body)}});
  // Moves the body out of the caller's reply, so it comes after the log lines that read its size
  // and text.
  return std::move(r.body);
}

std::unexpected<core::Error> RefusedAction(const core::Error& refusal, bool already_advanced) {
  if (already_advanced) return core::Fail(ports::AlreadyAdvanced(refusal));
  return core::Fail(refusal);
}

core::Result<Sent> Frame::send(const core::Context& ctx, const Call& call, std::string* used) const {
  if (call.ensure) {
    if (auto r = p_.ensure(ctx); !r) return std::unexpected(r.error());
  }
  auto header = p_.slot->Header(p_.bearer, p_.missing_token);
  if (!header) return std::unexpected(header.error());
  // The bearer prefix is cut off, "Bearer abc" giving "abc", so that Do can name the very token
  // that was refused.
  if (used) *used = header->substr(p_.bearer.size());

  Sent out;
  out.url = p_.base() + call.path;
  httpx::Request req(call.method, out.url);
  req.headers = call.headers;
  req.headers.Set("Authorization", *header);
  if (!req.headers.Has("Accept")) req.headers.Set("Accept", "application/json");
  req.body = call.body;
  req.max_response_bytes = call.limit;
  if (p_.decorate) p_.decorate(req);
  auto resp = p_.hc->Do(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  out.resp = std::move(*resp);
  return out;
}

core::Result<Sent> Frame::Do(const core::Context& ctx, const Call& call,
                             const std::function<void(const Sent&)>& seen) const {
  std::string used;
  auto first = send(ctx, call, &used);
  if (first && seen) seen(*first);
  if (!first || first->resp.status != 401 || call.on401 == On401::Keep) return first;
  if (p_.drop) {
    p_.drop(used);
  } else {
    p_.slot->InvalidateIf(used);
  }
  if (call.on401 == On401::DropAndFail) return first;
  // Called here even when call.ensure is false, since send would then skip it and go straight to
  // the slot whose token was just dropped.
  if (auto t = p_.ensure(ctx); !t) return core::WrapFail(fmt::format("{}: 401 and refresh failed", call.what), t.error());
  // A second 401 is reported by the caller like any other refusal.
  auto second = send(ctx, call, nullptr);
  if (second && seen) seen(*second);
  return second;
}

}  // namespace quintaro::kit
