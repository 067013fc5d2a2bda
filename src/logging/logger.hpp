#pragma once
// The process-wide structured logger. A Logger is an immutable value (a shared handler plus the
// attributes bound to it) that any task may copy and share. Records below the handler's minimum
// level are dropped before anything is formatted; the others go to every sink in order.
//
//   auto log = logging::WithComponent("ws");
//   log.Warn("broadcast WebSocket descartado: fila cheia", {{"code", "WS_BROADCAST_DROP"}, {"count", n}});
//   log.Error("falha", {{"code", "X_FAIL"}, {"err", r.error()}});
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quintaro::logging {

// Numeric order matters: a record passes when its level is >= the minimum.
enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR" (levels in between map down to the nearest of these).
std::string_view LevelText(Level l);

// One attribute value. Durations are kept as nanoseconds, times as system-clock instants.
class Value {
 public:
  using Time = std::chrono::system_clock::time_point;
  using List = std::vector<std::string>;
  using Data = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool, core::Error,
                            Time, std::chrono::nanoseconds, List>;

  Value() = default;
  Value(const char* s) : data_(std::string(s ? s : "")) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(bool b) : data_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  Value(T v) : data_(static_cast<std::int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  Value(T v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(double d) : data_(d) {}
  Value(float d) : data_(static_cast<double>(d)) {}
  Value(const core::Error& e) : data_(e) {}
  Value(Time t) : data_(t) {}
  // A list of texts: a JSON array in the log file.
  Value(List l) : data_(std::move(l)) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : data_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}

  const Data& data() const { return data_; }
  // Plain text form: text as is, numbers in decimal, booleans "true"/"false", an error's message,
  // a time in the log's time form, a duration in nanoseconds, a list as "[a b]", nothing as "".
  std::string Text() const;
  bool IsText() const { return std::holds_alternative<std::string>(data_); }

 private:
  Data data_;
};

struct Attr {
  std::string key;
  Value value;
  Attr(std::string_view k, Value v) : key(k), value(std::move(v)) {}
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string msg;
  // The logger's bound attributes in the order they were bound, then the call's in call order.
  std::vector<Attr> attrs;
  std::source_location source;
};

// Where records go: the JSON line handler, a log shipper's handler, a capture in tests.
// Handle is called from any task, concurrently; it must not throw and must never block on the network.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Handle(const Record& r) noexcept = 0;
};

// Pushes buffered lines out. One is registered process-wide (SetFlusher); the crash guard flushes it.
class Flusher {
 public:
  virtual ~Flusher() = default;
  virtual void Flush(const core::Context& ctx) = 0;
};

// A log shipper: receives every record that passes the minimum level, buffers it, and is flushed
// by the crash guard and shut down (bounded by ctx) at the end of the process.
class Shipper : public Sink, public Flusher {
 public:
  virtual void Shutdown(const core::Context& ctx) = 0;
};

// Registers the process's flusher, replacing an earlier one (nullptr clears it).
void SetFlusher(std::shared_ptr<Flusher> f);
std::shared_ptr<Flusher> CurrentFlusher();

class Logger {
 public:
  // A logger that drops everything.
  Logger();
  Logger(Level min, std::vector<std::shared_ptr<Sink>> sinks);

  // A new logger with `attrs` bound after the ones already bound.
  Logger With(std::initializer_list<Attr> attrs) const;
  Logger With(std::vector<Attr> attrs) const;

  Level MinLevel() const;
  bool Enabled(Level l) const;

  void Log(Level l, std::string_view msg, std::initializer_list<Attr> attrs = {},
           std::source_location loc = std::source_location::current()) const;
  void Log(Level l, std::string_view msg, const std::vector<Attr>& attrs,
           std::source_location loc = std::source_location::current()) const;
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::Debug, msg, attrs, loc);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::Info, msg, attrs, loc);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {},
            std::source_location loc = std::source_location::current()) const {
    Log(Level::Warn, msg, attrs, loc);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {},
             std::source_location loc = std::source_location::current()) const {
    Log(Level::Error, msg, attrs, loc);
  }

  struct Handler;

 private:
  Logger(std::shared_ptr<const Handler> h, std::shared_ptr<const std::vector<Attr>> bound)
      : handler_(std::move(h)), bound_(std::move(bound)) {}
  void Emit(Level l, std::string_view msg, const Attr* call, std::size_t n, std::source_location loc) const;

  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<const std::vector<Attr>> bound_;
};

// The process default logger; installed once at start-up. Before that, a logger writing INFO and
// above as JSON lines to standard error.
void SetDefault(Logger l);
Logger Default();

// The default logger; with `request_id` bound when the context carries a non-empty request id.
Logger FromCtx(const core::Context& ctx);
// FromCtx with `component` bound: request handlers and what they call.
Logger WithComponentCtx(const core::Context& ctx, std::string_view component);
// The default logger with `component` bound: long-lived tasks.
Logger WithComponent(std::string_view component);

// True when the key, in lower case, contains token, secret, password, senha, api_key, apikey,
// authorization, auth_code or authcode. Such values are written as "***" by every sink.
bool SensitiveKey(std::string_view key);
// True for keys that hold a connection string ("dsn", "connection_string"): their values are
// logged through MaskDSN.
bool DSNKey(std::string_view key);
// The shipper's rule: "" stays "", a sensitive key gives "***", a DSN key its masked form,
// anything else the value itself.
std::string MaskSensitive(std::string_view key, std::string_view value);
// MaskSensitive over a value's text; only text values are connection strings, so a flag such as
// `has_database_dsn` keeps its own form.
std::string MaskedText(std::string_view key, const Value& value);
// A MySQL connection string "user:password@tcp(host:port)/db?..." with the password shown as
// "***"; safe to log. Text that is no such string comes back unchanged.
std::string MaskDSN(std::string_view dsn);

}  // namespace quintaro::logging
