/*
 * Gathers written text into complete lines and answers searches over them. The sink function, the
 * stream and direct writes all end in one shared state, whose mutex guards both the finished lines
 * and the tail still waiting for its newline. Each write wakes waiting readers, which then search
 * the lines again. Sinks share ownership of that state, so they can outlive the log object, while
 * the stream belongs to the log and goes with it.
 */
#include "support/captured_log.hpp"

#include <condition_variable>
#include <mutex>
#include <streambuf>

namespace quintaro::testsupport {

struct CapturedLog::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::string> lines;
  std::string partial;

  void Write(std::string_view chunk) {
    {
      std::lock_guard lock(mu);
      for (;;) {
        const auto nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
          partial.append(chunk);
          break;
        }
        // The tail of earlier chunks is joined first: with "ab" pending, "c\nd" stores "abc" and
        // leaves "d".
        partial.append(chunk.substr(0, nl));
        lines.push_back(std::move(partial));
        // A moved-from string has an unspecified value, so it must be cleared before the next line
        // builds on it.
        partial.clear();
        chunk.remove_prefix(nl + 1);
      }
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    cv.notify_all();
  }
};

namespace {

// Sets no put area, so characters reach the state straight away through overflow or xsputn and no
// flush is needed.
class LineBuf : public std::streambuf {
 public:
  explicit LineBuf(std::shared_ptr<CapturedLog::State> s) : state_(std::move(s)) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    state_->Write(std::string_view(&c, 1));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    state_->Write(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  std::shared_ptr<CapturedLog::State> state_;
};

std::optional<nlohmann::json> parse(const std::string& line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

CapturedLog::CapturedLog()
    : state_(std::make_shared<State>()),
      buf_(std::make_unique<LineBuf>(state_)),
      stream_(std::make_unique<std::ostream>(buf_.get())) {}

CapturedLog::~CapturedLog() = default;

void CapturedLog::Write(std::string_view chunk) { state_->Write(chunk); }

std::function<void(std::string_view)> CapturedLog::Sink() const {
  return [s = state_](std::string_view chunk) { s->Write(chunk); };
}

std::ostream& CapturedLog::Stream() { return *stream_; }

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

std::size_t CapturedLog::Count() const {
  std::lock_guard lock(state_->mu);
  return state_->lines.size();
}

std::string CapturedLog::Text() const {
  std::lock_guard lock(state_->mu);
  std::string out;
  for (const auto& l : state_->lines) {
    out += l;
    out += '\n';
  }
  return out + state_->partial;
}

std::optional<std::string> CapturedLog::Find(std::string_view text) const {
  std::lock_guard lock(state_->mu);
  for (const auto& l : state_->lines) {
    if (l.find(text) != std::string::npos) return l;
  }
  return std::nullopt;
}

std::vector<std::string> CapturedLog::FindAll(std::string_view text) const {
  std::vector<std::string> out;
  for (auto& l : Lines()) {
    if (l.find(text) != std::string::npos) out.push_back(std::move(l));
  }
  return out;
}

std::vector<nlohmann::json> CapturedLog::Json() const {
  std::vector<nlohmann::json> out;
  for (const auto& l : Lines()) {
    if (auto j = parse(l)) out.push_back(std::move(*j));
  }
  return out;
}

// The predicate runs on a copy with the mutex free, so it may itself call the log without
// deadlock.
std::optional<nlohmann::json> CapturedLog::FindJson(const std::function<bool(const nlohmann::json&)>& pred) const {
  for (const auto& l : Lines()) {
    auto j = parse(l);
    if (j && pred(*j)) return j;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> CapturedLog::FindJson(std::string_view key, std::string_view value) const {
  return FindJson([&](const nlohmann::json& j) {
    if (!j.is_object()) return false;
    const auto it = j.find(key);
    // A numeric member does not match: {"code":5} is not found by the text "5".
    return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == value;
  });
}

bool CapturedLog::WaitFor(std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The condition is tested before sleeping, so a line already stored succeeds at once; pending
  // text without a newline does not count.
  return state_->cv.wait_for(lock, timeout, [&] {
    for (const auto& l : state_->lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

void CapturedLog::Clear() {
  std::lock_guard lock(state_->mu);
  state_->lines.clear();
  state_->partial.clear();
}

}  // namespace quintaro::testsupport
