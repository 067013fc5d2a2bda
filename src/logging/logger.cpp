/*
 * Carries a log call from a Logger to its sinks, and holds the process-wide default logger, the
 * flusher and the masking rules. A Logger shares an immutable handler and attribute list, so
 * copies are cheap and logging through one takes no lock here. With builds a new list, and Emit
 * joins it with the call's attributes into one Record that is passed to each sink in turn. The
 * default logger and the flusher are the mutable state, each behind its own mutex and handed out
 * by copy. Emit does no masking: a sink has to apply those functions itself.
 */
#include "logging/logger.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "logging/json_handler.hpp"
#include "logging/writer.hpp"

namespace quintaro::logging {

// Each name covers a range up to the next level, so 2 reads as INFO and 5 as WARN; anything
// negative is DEBUG.
std::string_view LevelText(Level l) {
  int v = static_cast<int>(l);
  if (v < 0) return "DEBUG";
  if (v < 4) return "INFO";
  if (v < 8) return "WARN";
  return "ERROR";
}

// The visitor needs an overload for each alternative of Data; a new alternative without one may
// fail to compile or convert silently to another type.
std::string Value::Text() const {
  struct V {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(std::uint64_t v) const { return fmt::format("{}", v); }
    std::string operator()(double v) const { return fmt::format("{}", v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const core::Error& e) const { return e.message(); }
    std::string operator()(Time t) const { return FormatLogTime(t); }
    std::string operator()(std::chrono::nanoseconds d) const { return fmt::format("{}", d.count()); }
    std::string operator()(const List& l) const {
      std::string out = "[";
      // The separator goes before each item but the first: {"a", "b"} gives "[a b]", and an empty
      // list gives "[]", not "".
      for (std::size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + l[i];
      return out + "]";
    }
  };
  return std::visit(V{}, data_);
}

struct Logger::Handler {
  Level min = Level::Info;
  std::vector<std::shared_ptr<Sink>> sinks;
};

namespace {

// Shared by new loggers so that bound_ is never null; With and Emit dereference it unchecked.
std::shared_ptr<const std::vector<Attr>> EmptyAttrs() {
  static const auto empty = std::make_shared<const std::vector<Attr>>();
  return empty;
}

std::mutex& default_mu() {
  static std::mutex mu;
  return mu;
}

// Returns a reference to shared state, so callers must hold default_mu while they read or assign
// it.
Logger& default_logger() {
  // Until start-up installs the real one, records still reach standard error.
  static Logger l(Level::Info, {std::make_shared<JSONHandler>(std::make_shared<StreamWriter>(stderr), false)});
  return l;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::mutex flusher_mu;
std::shared_ptr<Flusher> flusher;

}  // namespace

// The empty sink list is what drops records, Error included; the level alone would let Error
// through.
Logger::Logger() : handler_(std::make_shared<const Handler>(Handler{Level::Error, {}})), bound_(EmptyAttrs()) {}

// Sinks must not be null, since Emit calls each without a check.
Logger::Logger(Level min, std::vector<std::shared_ptr<Sink>> sinks)
    : handler_(std::make_shared<const Handler>(Handler{min, std::move(sinks)})), bound_(EmptyAttrs()) {}

Logger Logger::With(std::initializer_list<Attr> attrs) const { return With(std::vector<Attr>(attrs)); }

Logger Logger::With(std::vector<Attr> attrs) const {
  if (attrs.empty()) return *this;
  // Copies the list before adding to it, because other loggers may share the original. A key bound
  // twice is kept twice, in order.
  auto merged = std::make_shared<std::vector<Attr>>(*bound_);
  merged->insert(merged->end(), std::make_move_iterator(attrs.begin()), std::make_move_iterator(attrs.end()));
  return Logger(handler_, std::move(merged));
}

Level Logger::MinLevel() const { return handler_->min; }

bool Logger::Enabled(Level l) const {
  return static_cast<int>(l) >= static_cast<int>(handler_->min) && !handler_->sinks.empty();
}

void Logger::Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs, std::source_location loc) const {
  Emit(l, msg, attrs.begin(), attrs.size(), loc);
}

void Logger::Log(Level l, std::string_view msg, const std::vector<Attr>& attrs, std::source_location loc) const {
  Emit(l, msg, attrs.data(), attrs.size(), loc);
}

void Logger::Emit(Level l, std::string_view msg, const Attr* call, std::size_t n, std::source_location loc) const {
  // Comes first so that a dropped record costs no clock read, string copy or allocation.
  if (!Enabled(l)) return;
  Record r;
  r.time = std::chrono::system_clock::now();
  r.level = l;
  r.msg = std::string(msg);
  r.attrs.reserve(bound_->size() + n);
  r.attrs.insert(r.attrs.end(), bound_->begin(), bound_->end());
  r.attrs.insert(r.attrs.end(), call, call + n);
  r.source = loc;
  // Sinks run one after another on the caller's thread, so a slow one delays both the caller and
  // the sinks after it.
  for (const auto& s : handler_->sinks) s->Handle(r);
}

// Affects later Default calls only; loggers already copied out keep their old handler.
void SetDefault(Logger l) {
  std::lock_guard lk(default_mu());
  default_logger() = std::move(l);
}

Logger Default() {
  std::lock_guard lk(default_mu());
  return default_logger();
}

Logger FromCtx(const core::Context& ctx) {
  Logger l = Default();
  if (auto id = ctx.Value(core::kRequestIDKey); id && !id->empty()) return l.With({{"request_id", *id}});
  return l;
}

Logger WithComponentCtx(const core::Context& ctx, std::string_view component) {
  return FromCtx(ctx).With({{"component", component}});
}

Logger WithComponent(std::string_view component) { return Default().With({{"component", component}}); }

void SetFlusher(std::shared_ptr<Flusher> f) {
  std::lock_guard lk(flusher_mu);
  flusher = std::move(f);
}

// Returns shared ownership, so the caller can flush outside the lock even if SetFlusher replaces
// the object meanwhile.
std::shared_ptr<Flusher> CurrentFlusher() {
  std::lock_guard lk(flusher_mu);
  return flusher;
}

bool SensitiveKey(std::string_view key) {
  // Besides the usual words, OAuth authorisation codes carry a credential too.
  static constexpr std::array<std::string_view, 9> kWords = {
      "token", "secret", "password", "senha", "api_key", "apikey", "authorization", "auth_code", "authcode"};
  std::string lower = Lower(key);
  for (auto w : kWords) {
    // Matches anywhere in the key, so "Access_Token" is caught, and so is a harmless name such as
    // "token_count".
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

bool DSNKey(std::string_view key) {
  std::string lower = Lower(key);
  return lower.find("dsn") != std::string::npos || lower.find("connection_string") != std::string::npos;
}

std::string MaskSensitive(std::string_view key, std::string_view value) {
  if (value.empty()) return {};
  if (SensitiveKey(key)) return "***";
  if (DSNKey(key)) return MaskDSN(value);
  return std::string(value);
}

std::string MaskedText(std::string_view key, const Value& value) {
  std::string text = value.Text();
  if (text.empty()) return text;
  // Applies to values of any type: a number or flag under a sensitive key also becomes "***". Only
  // the DSN rule below looks at the type.
  if (SensitiveKey(key)) return "***";
  if (DSNKey(key) && value.IsText()) return MaskDSN(text);
  return text;
}

std::string MaskDSN(std::string_view dsn) {
  // The driver's rule: the database name follows the last '/', the credentials end at the last
  // '@' before it, and the user name ends at the first ':'.
  auto slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return std::string(dsn);
  // Searching backwards lets the password itself contain '@' or ':'. For "u:p@x@tcp(h:1)/db" the
  // last '@' before the slash is the one ahead of "tcp", which gives "u:***@tcp(h:1)/db".
  auto at = dsn.substr(0, slash).rfind('@');
  if (at == std::string_view::npos) return std::string(dsn);
  auto colon = dsn.substr(0, at).find(':');
  // No colon before the '@' means a user name without a password, so there is nothing to mask.
  if (colon == std::string_view::npos) return std::string(dsn);
  return fmt::format("{}:***{}", dsn.substr(0, colon), dsn.substr(at));
}

}  // namespace quintaro::logging
