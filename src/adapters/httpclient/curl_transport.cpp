/*
 * Sends one HTTP request per RoundTrip call through libcurl and gathers the answer into a
 * Response. Each call takes a connection set from a mutex-guarded pool, configures its easy handle
 * and drives it through the multi handle until it finishes or the context ends. Meanwhile libcurl
 * calls OnHeader, OnBody and OnProgress, which share one Transfer on RoundTrip's stack. The flags
 * they leave there decide whether a libcurl write error means a body cut at the cap or a refusal
 * by the caller. A set returns to the pool only after a transfer that ended without error.
 */
#include "adapters/httpclient/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace quintaro::httpx {

namespace {

// How often a transfer waiting on the network looks at its context: cancellation takes effect
// within this time even when no byte moves.
constexpr int kPollMillis = 20;
// Idle connection sets kept for reuse; one per request that ran at the same time.
constexpr std::size_t kMaxIdle = 16;

struct Transfer {
  const core::Context* ctx = nullptr;
  const Request* req = nullptr;
  Response resp;
  // Body bytes accepted so far, whether they went to the sink or to `resp.body`; never more than
  // the request's cap.
  std::size_t kept = 0;
  bool cut = false;          // stopped reading at the cap
  bool sink_failed = false;  // the caller's body sink refused a chunk
  int head_status = 0;       // status of the response whose fields are being read
  bool body_started = false;
};

// Passes on as much of a chunk as the cap allows. With a cap of 10 and 8 bytes kept, a chunk of 5
// gives room 2 and take 2, and the transfer is cut. A body of exactly 10 bytes is not cut, because
// only a byte beyond the cap makes `take` smaller than `len`.
std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const std::size_t room = t->req->max_response_bytes - std::min(t->kept, t->req->max_response_bytes);
  const std::size_t take = std::min(len, room);
  if (!t->body_started) {
    t->body_started = true;
    if (t->req->on_body_start && !t->req->on_body_start(t->head_status, t->resp.headers)) {
      t->sink_failed = true;
      // Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR;
      // `sink_failed` tells RoundTrip the reason.
      return 0;
    }
  }
  if (take > 0) {
    std::string_view chunk(data, take);
    if (t->req->body_sink) {
      if (!t->req->body_sink(chunk)) {
        t->sink_failed = true;
        return 0;
      }
    } else {
      t->resp.body.append(chunk);
    }
    t->kept += take;
  }
  if (take < len) {
    t->cut = true;
    t->resp.truncated = true;
    return 0;  // ends the transfer; the caller gets what fits
  }
  return len;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 1xx or a redirect): only the last one's fields count.
    t->resp.headers = Headers{};
    // "HTTP/1.1 200 OK" yields 200: three characters after the first space, copied because atoi
    // needs a terminating NUL.
    if (auto sp = line.find(' '); sp != std::string_view::npos) t->head_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  // The blank line that ends the fields has no colon and is passed over, as is a folded
  // continuation line, which starts with a space or tab.
  if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0 && line.front() != ' ' &&
                                   line.front() != '\t') {
    t->resp.headers.Add(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
  }
  return len;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which RoundTrip reports as
// the context's error.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    // On failure the old list is still intact and stays owned here, so the destructor frees it.
    if (!next) return false;
    list = next;
    return true;
  }
};

// One connection set: a multi handle keeps its connections (and DNS answers) between transfers.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Slot() {
    // The easy handle goes first: libcurl wants the multi handle cleaned up after the easy handles
    // used with it.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A set is owned either by this pool or by the one call that took it, so the lock guards just the
// vector and never a transfer.
struct CurlTransport::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Slot>> idle;

  std::unique_ptr<Slot> Take() {
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        // The set returned last is taken first, as its connections are the likeliest to be still
        // open.
        auto s = std::move(idle.back());
        idle.pop_back();
        return s;
      }
    }
    auto s = std::make_unique<Slot>();
    s->multi = curl_multi_init();
    s->easy = curl_easy_init();
    if (!s->multi || !s->easy) return nullptr;
    return s;
  }

  void Give(std::unique_ptr<Slot> s) {
    std::lock_guard lk(mu);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(s));
  }
};

CurlTransport::CurlTransport(CurlOptions opts) : opts_(opts), pool_(std::make_unique<Pool>()) { GlobalInit(); }

// Defined here because destroying `pool_` needs the complete Pool type, which the header only
// declares.
CurlTransport::~CurlTransport() = default;

core::Result<Response> CurlTransport::RoundTrip(const core::Context& ctx, const Request& req) {
  const std::string what = fmt::format("{} {}", req.method, RedactURL(req.url));
  if (auto err = ctx.Err()) return core::WrapFail(what, *err);
  if (auto ok = CheckHeaderFields(req); !ok) return std::unexpected(ok.error());

  std::unique_ptr<Slot> slot = pool_->Take();
  if (!slot) return core::Fail("{}: libcurl handle unavailable", what);
  CURL* e = slot->easy;
  // Clears the options of any earlier request but keeps live connections, so every option needed
  // must be set again below.
  curl_easy_reset(e);

  Transfer t;
  t.ctx = &ctx;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};

  SList headers;
  bool has_content_type = false;
  bool has_accept_encoding = false;
  for (const auto& [name, value] : req.headers.Fields()) {
    if (core::EqualFoldASCII(name, "Content-Type")) has_content_type = true;
    if (core::EqualFoldASCII(name, "Accept-Encoding")) has_accept_encoding = true;
    // "Name;" is how libcurl sends a field with an empty value.
    if (!headers.Append(value.empty() ? name + ";" : name + ": " + value)) {
      return core::Fail("{}: out of memory for headers", what);
    }
  }
  // No automatic 100-continue round trip, and no form content type the caller did not ask for.
  headers.Append("Expect:");
  // A name with nothing after the colon makes libcurl leave out a field it would add itself.
  if (!has_content_type) headers.Append("Content-Type:");

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsound with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  if (!has_accept_encoding) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  if (!opts_.keep_alive) {
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (auto left = ctx.Remaining()) {
    // Rounded up and held to at least 1, because libcurl reads 0 as no limit: 0.4 ms left becomes
    // 1 ms, and so does a deadline already passed.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(ms, 1)));
  }

  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // POST, PUT and PATCH send even an empty body, with length 0; another method such as DELETE
    // sends one only when there are bytes.
    const bool sends_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (sends_body) {
      // The explicit size lets a body hold NUL bytes. libcurl does not copy POSTFIELDS, so
      // `req.body` must stay unchanged until the transfer ends.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    }
    // POSTFIELDS turns the request into a POST; this replaces only the method word on the request
    // line.
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLM* m = slot->multi;
  if (curl_multi_add_handle(m, e) != CURLM_OK) return core::Fail("{}: libcurl refused the transfer", what);

  bool ended_by_ctx = false;
  CURLcode rc = CURLE_OK;
  bool finished = false;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
      curl_multi_remove_handle(m, e);
      return core::Fail("{}: {}", what, curl_multi_strerror(mc));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        // Copied out at once, since the message does not survive the handle's removal.
        rc = msg->data.result;
        finished = true;
      }
    }
    // Tested before the context, so an answer that is already complete wins over a cancellation
    // seen in the same round.
    if (finished || running == 0) break;
    if (ctx.Done()) {
      ended_by_ctx = true;
      break;
    }
    curl_multi_poll(m, nullptr, 0, kPollMillis, nullptr);
  }

  long status = 0;
  // Must come before the reset, which wipes what the handle knows about this transfer.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(m, e);
  // The handle must not keep pointers to this call's buffers and callbacks' data.
  curl_easy_reset(e);
  // An abandoned transfer leaves nothing worth keeping in the connection set.
  const bool reusable = opts_.keep_alive && finished && rc == CURLE_OK;
  // `rc` is still libcurl's own result here, so a transfer cut at the cap counts as a write error
  // and its set is destroyed: unread bytes remain on that connection.
  if (reusable) pool_->Give(std::move(slot));

  if (ended_by_ctx || rc == CURLE_ABORTED_BY_CALLBACK) {
    if (auto err = ctx.Err()) return core::WrapFail(what, *err);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Deadline()) {
    // The transfer's time limit is the context's deadline, perhaps a few milliseconds early.
    return core::WrapFail(what, ctx.Err().value_or(core::ErrDeadlineExceeded));
  }
  // Checked before the general error below, which would otherwise report this as a plain write
  // error.
  if (t.sink_failed) return core::Fail("{}: body sink refused the data", what);
  // Reaching the cap is a success for the caller, who sees it in `truncated`.
  if (rc == CURLE_WRITE_ERROR && t.cut) rc = CURLE_OK;
  if (!finished && rc == CURLE_OK) return core::Fail("{}: transfer did not complete", what);
  if (rc != CURLE_OK) {
    std::string_view detail = errbuf[0] ? std::string_view(errbuf) : std::string_view(curl_easy_strerror(rc));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
    return core::Fail("{}: {}", what, detail);
  }
  t.resp.status = static_cast<int>(status);
  // A member of a local is not moved implicitly; without std::move the whole body would be copied.
  return std::move(t.resp);
}

std::shared_ptr<Transport> SharedTransport() {
  static const std::shared_ptr<Transport> shared = std::make_shared<CurlTransport>();
  return shared;
}

// With keep_alive off RoundTrip never gives a set back, so this transport's pool stays empty and
// each request builds new handles.
std::shared_ptr<Transport> NewNoKeepAliveTransport() {
  return std::make_shared<CurlTransport>(CurlOptions{.keep_alive = false});
}

}  // namespace quintaro::httpx
