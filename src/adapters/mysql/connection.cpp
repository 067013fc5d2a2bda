/*
 * Opens client-library connections, runs statements on them and turns results into Rows. Run sends
 * a statement without arguments as text and one with arguments through a cached prepared
 * statement; both paths classify columns with column_kind, so a column yields the same kind of
 * Value either way. Errors pass through fail_conn or fail_stmt, which also fill the Failure that
 * tells the caller whether the connection is still usable. The statement cache and bind buffers
 * belong to the connection and have no lock, so only one thread may use a connection at a time.
 * KillQuery works from a connection of its own.
 */
#include "adapters/mysql/connection.hpp"

#include <mysql.h>
#include <mysqld_error.h>
#include <errmsg.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

namespace quintaro::mysql::detail {
namespace {

// Tied to a thread_local object, so the end call runs at thread exit on the same thread that made
// the init call.
struct ThreadGuard {
  ThreadGuard() { mysql_thread_init(); }
  ~ThreadGuard() { mysql_thread_end(); }
};

// Errors in the client library's own range carry no SQLSTATE in the text. A duplicate key reads
// "Error 1062 (23000): ...", a lost connection "Error 2013: ...".
core::Error server_error(unsigned code, const char* sqlstate, const char* msg) {
  if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) return core::Error(fmt::format("Error {}: {}", code, msg));
  return core::Error(fmt::format("Error {} ({}): {}", code, sqlstate, msg));
}

// Any client-side error counts as breaking, since the protocol state is then unknown. Ordinary
// server errors, such as a duplicate key, leave the session usable.
bool breaks_connection(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code == ER_CONNECTION_KILLED ||
         code == ER_SERVER_SHUTDOWN;
}

std::unexpected<core::Error> fail_conn(MYSQL* m, Failure& f, bool before_execute) {
  f.code = mysql_errno(m);
  f.broken = breaks_connection(f.code);
  // A "server gone" error counts as unsent even during a query. A connection lost while waiting
  // for the reply does not, because the server may already have run the statement.
  f.not_sent = f.broken && (before_execute || f.code == CR_SERVER_GONE_ERROR);
  return std::unexpected(server_error(f.code, mysql_sqlstate(m), mysql_error(m)));
}

// Stricter than fail_conn: once execution has been tried, no error code counts as unsent. The
// message is read from the handle, so this must run before the handle is closed.
std::unexpected<core::Error> fail_stmt(MYSQL_STMT* s, Failure& f, bool before_execute) {
  f.code = mysql_stmt_errno(s);
  f.broken = breaks_connection(f.code);
  f.not_sent = f.broken && before_execute;
  return std::unexpected(server_error(f.code, mysql_stmt_sqlstate(s), mysql_stmt_error(s)));
}

MYSQL_TIME to_mysql_time(Time t, bool local) {
  MYSQL_TIME mt{};
  mt.time_type = MYSQL_TIMESTAMP_DATETIME;
  // Time{} is written as the all-zero date, which from_mysql_time turns back into Time{}.
  if (t == Time{}) return mt;
  // Rounding down, not toward zero, keeps the microseconds non-negative before 1970: -0.25 s
  // splits into -1 s and 750000 us.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs);
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  if (local) localtime_r(&tt, &tm);
  else gmtime_r(&tt, &tm);
  mt.year = static_cast<unsigned>(tm.tm_year + 1900);
  mt.month = static_cast<unsigned>(tm.tm_mon + 1);
  mt.day = static_cast<unsigned>(tm.tm_mday);
  mt.hour = static_cast<unsigned>(tm.tm_hour);
  mt.minute = static_cast<unsigned>(tm.tm_min);
  mt.second = static_cast<unsigned>(tm.tm_sec);
  mt.second_part = static_cast<unsigned long>(micros.count());
  return mt;
}

Time from_mysql_time(const MYSQL_TIME& mt, bool local) {
  if (mt.year == 0 && mt.month == 0 && mt.day == 0 && mt.hour == 0 && mt.minute == 0 && mt.second == 0 &&
      mt.second_part == 0) {
    return Time{};
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(mt.year) - 1900;
  // MySQL can store dates with a zero month or day. These are read as the first, so 2024-00-00
  // becomes 2024-01-01.
  tm.tm_mon = static_cast<int>(mt.month == 0 ? 1 : mt.month) - 1;
  tm.tm_mday = static_cast<int>(mt.day == 0 ? 1 : mt.day);
  tm.tm_hour = static_cast<int>(mt.hour);
  tm.tm_min = static_cast<int>(mt.minute);
  tm.tm_sec = static_cast<int>(mt.second);
  // Lets mktime work out whether daylight saving applies; timegm works in UTC.
  tm.tm_isdst = -1;
  const std::time_t tt = local ? std::mktime(&tm) : timegm(&tm);
  return Time(std::chrono::seconds(tt)) + std::chrono::microseconds(mt.second_part);
}

// "YYYY-MM-DD[ HH:MM:SS[.ffffff]]" as the text protocol sends date-times.
std::optional<MYSQL_TIME> parse_mysql_time(std::string_view s) {
  MYSQL_TIME mt{};
  // Succeeds only if all `len` characters are digits: "1a" stops early and fails. The bounds check
  // comes first, so a short string is never read past its end.
  auto num = [&](std::size_t pos, std::size_t len, unsigned& out) {
    if (pos + len > s.size()) return false;
    auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
    return ec == std::errc() && p == s.data() + pos + len;
  };
  // The length test stands before the separator checks because those index the string directly.
  if (!num(0, 4, mt.year) || s.size() < 10 || s[4] != '-' || !num(5, 2, mt.month) || s[7] != '-' ||
      !num(8, 2, mt.day)) {
    return std::nullopt;
  }
  // A shorter string keeps midnight, as a plain date does.
  if (s.size() >= 19) {
    if (!num(11, 2, mt.hour) || !num(14, 2, mt.minute) || !num(17, 2, mt.second)) return std::nullopt;
    if (s.size() > 20 && s[19] == '.') {
      std::string frac(s.substr(20, 6));
      // Padding on the right gives the digits their place value: ".5" becomes "500000", or 500000
      // us. Digits after the sixth have already been cut.
      frac.resize(6, '0');
      unsigned long us = 0;
      std::from_chars(frac.data(), frac.data() + frac.size(), us);
      mt.second_part = us;
    }
  }
  return mt;
}

enum class ColKind { kInt, kUInt, kDouble, kTime, kText, kBlob, kNull };

// Picks the Value kind for a column. Types not listed, DECIMAL and TIME among them, fall through
// to text, so a decimal keeps its exact digits.
ColKind column_kind(const MYSQL_FIELD& f, bool parse_time) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return (f.flags & UNSIGNED_FLAG) != 0 ? ColKind::kUInt : ColKind::kInt;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return ColKind::kDouble;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_NEWDATE: return parse_time ? ColKind::kTime : ColKind::kText;
    case MYSQL_TYPE_NULL: return ColKind::kNull;
    case MYSQL_TYPE_BIT: return ColKind::kBlob;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    // The server reports TEXT columns with the BLOB type codes too, so the type alone cannot
    // separate them. The character set number decides: 63 gives a blob, anything else text.
    case MYSQL_TYPE_VARCHAR: return f.charsetnr == 63 ? ColKind::kBlob : ColKind::kText;
    default: return ColKind::kText;
  }
}

// A value that does not parse in full is kept as its original text instead of being dropped or cut
// short, so a numeric or time column can still yield a text Value.
Value text_value(ColKind kind, std::string_view s, bool local) {
  switch (kind) {
    case ColKind::kInt: {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && p == s.data() + s.size()) return Value(v);
      return Value(std::string(s));
    }
    case ColKind::kUInt: {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // Value holds signed integers only. 9223372036854775807 still fits; one more stays text, as
      // it does in RunPrepared.
      if (ec == std::errc() && p == s.data() + s.size() && v <= static_cast<std::uint64_t>(INT64_MAX)) {
        return Value(static_cast<std::int64_t>(v));
      }
      return Value(std::string(s));
    }
    case ColKind::kDouble: {
      double v = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      if (ec == std::errc() && p == s.data() + s.size()) return Value(v);
      return Value(std::string(s));
    }
    case ColKind::kTime:
      if (auto mt = parse_mysql_time(s)) return Value(from_mysql_time(*mt, local));
      return Value(std::string(s));
    case ColKind::kBlob: return Value(Blob{std::string(s)});
    case ColKind::kNull: return Value();
    case ColKind::kText: break;
  }
  return Value(std::string(s));
}

// Copies the names, since the field array goes away with the result. All rows of one result share
// this single list.
std::shared_ptr<std::vector<std::string>> column_names(const MYSQL_FIELD* fields, unsigned n) {
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(n);
  for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
  return names;
}

// Text and blob values up to this size are read through a buffer bound once per column; longer ones
// are fetched again at their exact size.
constexpr std::size_t kInlineText = 256;

struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

}  // namespace

void EnsureClientThread() {
  static std::once_flag once;
  // Threads arriving together wait here until the library is initialised, so no thread runs its
  // own init before that.
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  thread_local ThreadGuard guard;
  (void)guard;
}

struct Connection::Handle {
  MYSQL* mysql = nullptr;

  // Prepared statements kept for reuse on this connection (an import runs the same dozen statements
  // every time): keyed by their text, most recently used at the front, the least recently used
  // closed once there are more than kMaxCachedStatements. They live and die with the connection,
  // which only one thread uses at a time.
  struct Cached {
    std::string sql;
    MYSQL_STMT* stmt = nullptr;
  };
  std::list<Cached> lru;
  // The keys are views of the strings held in the list nodes. List nodes do not move, so keys and
  // iterators stay valid while entries are reordered, but an index entry must be erased before its
  // node.
  std::unordered_map<std::string_view, std::list<Cached>::iterator> index;

  MYSQL_STMT* Find(std::string_view sql) {
    auto it = index.find(sql);
    if (it == index.end()) return nullptr;
    // Splicing relinks the node at the front without copying it, so the iterator in the index
    // still points to it.
    lru.splice(lru.begin(), lru, it->second);
    return it->second->stmt;
  }
  // Takes ownership of `stmt`. Call it only after Find has missed: for a text already present,
  // emplace would leave the index on the old node.
  void Keep(std::string_view sql, MYSQL_STMT* stmt) {
    lru.push_front(Cached{std::string(sql), stmt});
    index.emplace(lru.front().sql, lru.begin());
    // The 65th statement pushes out the one at the back. The new one sits at the front and cannot
    // be the one closed.
    while (lru.size() > kMaxCachedStatements) {
      index.erase(lru.back().sql);
      mysql_stmt_close(lru.back().stmt);
      lru.pop_back();
    }
  }
  // Closes a handle that failed: it may no longer match what the server holds.
  void Forget(MYSQL_STMT* stmt) {
    for (auto it = lru.begin(); it != lru.end(); ++it) {
      if (it->stmt != stmt) continue;
      index.erase(it->sql);
      lru.erase(it);
      break;
    }
    mysql_stmt_close(stmt);
  }
  void CloseAll() {
    index.clear();
    for (auto& c : lru) mysql_stmt_close(c.stmt);
    lru.clear();
  }

  // Bind buffers for the statement being run, kept between statements so that running one
  // allocates nothing of its own. The client library reads them only during the call.
  struct Scratch {
    std::vector<MYSQL_BIND> binds;
    std::vector<long long> ints;
    std::vector<double> doubles;
    std::vector<MYSQL_TIME> times;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> is_null;
    std::vector<my_bool> error;
    std::vector<std::string> text;  // one inline buffer per text column; longer values are fetched whole

    // Sizes the arrays for `n` binds, every bind zeroed.
    void Reset(std::size_t n) {
      // Call this before taking any pointer into the arrays, because growing them may move their
      // storage. Text buffers are never shrunk in number, so their memory is reused by later
      // statements.
      binds.assign(n, MYSQL_BIND{});
      ints.resize(n);
      doubles.resize(n);
      times.resize(n);
      lengths.assign(n, 0);
      is_null.assign(n, 0);
      error.assign(n, 0);
      if (text.size() < n) text.resize(n);
    }
  };
  Scratch args;
  Scratch out;
};

// `params` is kept by reference and must outlive the connection. The server's thread id is what
// KillQuery needs to interrupt a statement running here.
Connection::Connection(std::unique_ptr<Handle> h, const ConnParams& params) : h_(std::move(h)), params_(params) {
  thread_id_ = mysql_thread_id(h_->mysql);
}

Connection::~Connection() {
  if (h_ && h_->mysql != nullptr) {
    // The last owner may be a thread that has made no client call yet. Statements are closed
    // before the connection they belong to.
    EnsureClientThread();
    h_->CloseAll();
    mysql_close(h_->mysql);
  }
}

int Connection::Socket() const { return static_cast<int>(mysql_get_socket(h_->mysql)); }

bool Connection::SocketQuiet() const {
  pollfd p{};
  p.fd = Socket();
  if (p.fd < 0) return false;
  p.events = POLLIN;
  int n = 0;
  do {
    // A zero time-out makes poll return at once, and nothing is consumed from the socket. Hang-ups
    // and errors also give a non-zero result, so they count as not quiet; only an interrupted call
    // is repeated.
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

namespace {

void set_timeout(MYSQL* m, mysql_option opt, std::chrono::milliseconds d) {
  if (d.count() <= 0) return;
  // The client library takes whole seconds, so this rounds up: 1 ms becomes 1 s and 1500 ms
  // becomes 2 s. Rounding down would turn a short limit into zero.
  unsigned int secs = static_cast<unsigned int>((d.count() + 999) / 1000);
  mysql_options(m, opt, &secs);
}

// Probes a silent peer after 30 s idle and gives up after three unanswered probes 10 s apart, so a
// link that went half-open (a server host gone, a NAT that forgot us) fails a waiting read within
// about a minute instead of blocking it until the read time-out.
void set_keepalive(MYSQL* m) {
  const int fd = static_cast<int>(mysql_get_socket(m));
  if (fd < 0) return;
  // The results of the calls below are not checked: if the system refuses a setting, the
  // connection still works and relies on its read time-out.
  int on = 1, idle = 30, interval = 10, count = 3;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// On success the caller owns the handle and must close it. The options have to be set before
// mysql_real_connect, which is when they take effect.
core::Result<MYSQL*> open_handle(const ConnParams& p, std::chrono::milliseconds connect_timeout) {
  EnsureClientThread();
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return core::Fail("mysql: out of memory");
  // A silent reconnect would drop the prepared statements held in the cache and change the thread
  // id, so a lost connection must surface as an error.
  my_bool no = 0;
  mysql_options(m, MYSQL_OPT_RECONNECT, &no);
  // Stops LOAD DATA LOCAL from sending files of this host to the server.
  unsigned int no_infile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
  if (!p.charset.empty()) mysql_options(m, MYSQL_SET_CHARSET_NAME, p.charset.c_str());
  // Zero or negative settings fall back to the defaults, so all three limits are always set.
  set_timeout(m, MYSQL_OPT_CONNECT_TIMEOUT, connect_timeout.count() > 0 ? connect_timeout : kDefaultConnectTimeout);
  set_timeout(m, MYSQL_OPT_READ_TIMEOUT, p.read_timeout.count() > 0 ? p.read_timeout : kDefaultIOTimeout);
  set_timeout(m, MYSQL_OPT_WRITE_TIMEOUT, p.write_timeout.count() > 0 ? p.write_timeout : kDefaultIOTimeout);
  const bool unix_socket = p.net == "unix";
  const char* host = unix_socket ? "localhost" : p.host.c_str();
  const char* sock = unix_socket ? p.socket.c_str() : nullptr;
  const char* db = p.database.empty() ? nullptr : p.database.c_str();
  if (mysql_real_connect(m, host, p.user.c_str(), p.password.c_str(), db, unix_socket ? 0 : p.port, sock, 0) ==
      nullptr) {
    // The error text lives inside the handle, so it is formatted before the handle is closed.
    auto err = server_error(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
    mysql_close(m);
    return std::unexpected(err);
  }
  if (!unix_socket) set_keepalive(m);
  return m;
}

}  // namespace

core::Result<std::unique_ptr<Connection>> Connection::Connect(const ConnParams& params,
                                                              std::optional<std::chrono::milliseconds> timeout) {
  auto limit = params.connect_timeout;
  // The shorter limit wins: 5000 ms in the address and 2000 ms here give 2000. The floor of 1 ms
  // matters because open_handle reads zero or less as "unset" and would wait the full default for
  // a deadline already reached.
  if (timeout && (limit.count() <= 0 || *timeout < limit)) limit = std::max(*timeout, std::chrono::milliseconds(1));
  auto m = open_handle(params, limit);
  if (!m) return std::unexpected(m.error());
  auto h = std::make_unique<Handle>();
  h->mysql = *m;
  // The constructor is private, which rules out make_unique here.
  return std::unique_ptr<Connection>(new Connection(std::move(h), params));
}

core::Result<void> Connection::Ping(Failure& failure) {
  EnsureClientThread();
  if (mysql_ping(h_->mysql) != 0) return fail_conn(h_->mysql, failure, false);
  return {};
}

core::Result<ExecResult> Connection::Run(std::string_view sql, const Args& args, Rows* rows, Failure& failure) {
  EnsureClientThread();
  if (args.empty()) return RunText(sql, rows, failure);
  return RunPrepared(sql, args, rows, failure);
}

core::Result<ExecResult> Connection::RunText(std::string_view sql, Rows* rows, Failure& failure) {
  MYSQL* m = h_->mysql;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return fail_conn(m, failure, false);
  // Reads the whole result into client memory, which gives the row count up front and leaves the
  // connection free for the next statement.
  std::unique_ptr<MYSQL_RES, ResFreer> res(mysql_store_result(m));
  if (!res) {
    // No result is normal for an INSERT or UPDATE. If the statement does have columns, a null here
    // means that reading its result failed.
    if (mysql_field_count(m) != 0) return fail_conn(m, failure, false);
    return ExecResult{mysql_affected_rows(m), mysql_insert_id(m)};
  }
  const unsigned n = mysql_num_fields(res.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
  std::vector<ColKind> kinds(n);
  for (unsigned i = 0; i < n; ++i) kinds[i] = column_kind(fields[i], params_.parse_time);
  if (rows != nullptr) {
    auto names = column_names(fields, n);
    rows->reserve(mysql_num_rows(res.get()));
    while (MYSQL_ROW r = mysql_fetch_row(res.get())) {
      // Values may contain zero bytes, so their lengths must come from here. They hold for the
      // current row only and are fetched again on each pass.
      const unsigned long* lengths = mysql_fetch_lengths(res.get());
      std::vector<Value> values;
      values.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (r[i] == nullptr) values.emplace_back();
        else values.push_back(text_value(kinds[i], std::string_view(r[i], lengths[i]), params_.local_time));
      }
      rows->emplace_back(names, std::move(values));
    }
  }
  // For a result set the count is the number of rows read, even if the caller passed no `rows`.
  return ExecResult{static_cast<std::uint64_t>(mysql_num_rows(res.get())), 0};
}

core::Result<ExecResult> Connection::RunPrepared(std::string_view sql, const Args& args, Rows* rows,
                                                 Failure& failure) {
  MYSQL* m = h_->mysql;
  // The cache matches on exact text, so IN lists of different lengths are separate statements.
  MYSQL_STMT* handle = h_->Find(sql);
  if (handle == nullptr) {
    std::unique_ptr<MYSQL_STMT, StmtCloser> fresh(mysql_stmt_init(m));
    if (!fresh) return fail_conn(m, failure, true);
    // A statement that fails to prepare never enters the cache; `fresh` closes it after the error
    // has been read from it.
    if (mysql_stmt_prepare(fresh.get(), sql.data(), sql.size()) != 0) return fail_stmt(fresh.get(), failure, true);
    // From here the cache owns the handle, and `fresh` must no longer close it.
    handle = fresh.release();
    h_->Keep(sql, handle);
  }
  // On every way out: a handle that failed is closed and forgotten (the next call prepares afresh),
  // one that worked gives back its result buffer and stays.
  struct Done {
    Handle& h;
    MYSQL_STMT* stmt;
    // Starts false so that each early return drops the statement; only the two success paths set
    // it. The returned error is built before this destructor runs, so its text is read while the
    // handle is still open.
    bool ok = false;
    ~Done() {
      if (ok) mysql_stmt_free_result(stmt);
      else h.Forget(stmt);
    }
  } done{*h_, handle};
  MYSQL_STMT* const stmt = handle;
  const unsigned long want = mysql_stmt_param_count(stmt);
  // mysql_stmt_bind_param is given no array length and would read past the end if there were too
  // few arguments. `failure` stays untouched, as the error is not the server's.
  if (want != args.size()) return core::Fail("sql: expected {} arguments, got {}", want, args.size());

  const std::size_t n_args = args.size();
  auto& in = h_->args;
  in.Reset(n_args);
  // Binds point into the scratch arrays, and for text and blobs straight into `args`, so both must
  // stay unchanged until the execute call returns.
  for (std::size_t i = 0; i < n_args; ++i) {
    MYSQL_BIND& b = in.binds[i];
    const Value& v = args[i];
    switch (v.kind()) {
      case Value::Kind::kNull: b.buffer_type = MYSQL_TYPE_NULL; break;
      case Value::Kind::kInt:
        in.ints[i] = v.int_value();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &in.ints[i];
        break;
      case Value::Kind::kDouble:
        in.doubles[i] = v.double_value();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &in.doubles[i];
        break;
      case Value::Kind::kText:
      case Value::Kind::kBlob: {
        const auto bytes = v.bytes();
        in.lengths[i] = bytes.size();
        b.buffer_type = v.kind() == Value::Kind::kBlob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(bytes.data());
        b.buffer_length = bytes.size();
        b.length = &in.lengths[i];
        break;
      }
      case Value::Kind::kTime:
        in.times[i] = to_mysql_time(v.time_value(), params_.local_time);
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &in.times[i];
        break;
    }
  }
  if (n_args > 0 && mysql_stmt_bind_param(stmt, in.binds.data()) != 0) {
    return fail_stmt(stmt, failure, true);
  }
  // From here on the server may have run the statement, so failures are no longer reported as
  // unsent.
  if (mysql_stmt_execute(stmt) != 0) return fail_stmt(stmt, failure, false);

  if (mysql_stmt_field_count(stmt) == 0) {
    done.ok = true;
    return ExecResult{mysql_stmt_affected_rows(stmt), mysql_stmt_insert_id(stmt)};
  }
  // Buffers all rows on the client, so the connection is not tied up while they are converted.
  if (mysql_stmt_store_result(stmt) != 0) return fail_stmt(stmt, failure, false);
  std::unique_ptr<MYSQL_RES, ResFreer> meta(mysql_stmt_result_metadata(stmt));
  if (!meta) return fail_stmt(stmt, failure, false);
  const unsigned n = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());

  std::vector<ColKind> kinds(n);
  auto& res = h_->out;
  res.Reset(n);
  for (unsigned i = 0; i < n; ++i) {
    MYSQL_BIND& b = res.binds[i];
    b.is_null = &res.is_null[i];
    b.error = &res.error[i];
    // Receives the full length of the value even when the buffer was too small, which is how long
    // text is noticed below.
    b.length = &res.lengths[i];
    kinds[i] = column_kind(fields[i], params_.parse_time);
    switch (kinds[i]) {
      case ColKind::kInt:
      case ColKind::kUInt:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &res.ints[i];
        // Tells the library to store the full unsigned range in the same 64-bit slot; it is read
        // back as unsigned during the fetch.
        b.is_unsigned = kinds[i] == ColKind::kUInt;
        break;
      case ColKind::kDouble:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &res.doubles[i];
        break;
      case ColKind::kTime:
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &res.times[i];
        break;
      default:
        // Restores the full inline size before the buffer is bound, whichever column used it last.
        res.text[i].resize(kInlineText);
        b.buffer_type = kinds[i] == ColKind::kBlob ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        b.buffer = res.text[i].data();
        b.buffer_length = res.text[i].size();
        break;
    }
  }
  if (mysql_stmt_bind_result(stmt, res.binds.data()) != 0) return fail_stmt(stmt, failure, false);

  auto names = column_names(fields, n);
  std::uint64_t count = 0;
  for (;;) {
    const int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    // Besides 0, a fetch may report truncated data. That is not an error here: the row goes on,
    // and the length check picks up the long column.
    if (rc == 1) return fail_stmt(stmt, failure, false);
    ++count;
    // Without `rows` the loop still runs to the end, so the count is right.
    if (rows == nullptr) continue;
    std::vector<Value> values;
    values.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      if (res.is_null[i]) {
        values.emplace_back();
        continue;
      }
      switch (kinds[i]) {
        case ColKind::kInt: values.emplace_back(static_cast<std::int64_t>(res.ints[i])); break;
        case ColKind::kUInt: {
          const auto u = static_cast<unsigned long long>(res.ints[i]);
          // Values above the signed maximum become decimal text, the same result text_value gives.
          if (u <= static_cast<unsigned long long>(INT64_MAX)) values.emplace_back(static_cast<std::int64_t>(u));
          else values.emplace_back(std::to_string(u));
          break;
        }
        case ColKind::kDouble: values.emplace_back(res.doubles[i]); break;
        case ColKind::kTime: values.emplace_back(from_mysql_time(res.times[i], params_.local_time)); break;
        case ColKind::kNull: values.emplace_back(); break;
        case ColKind::kText:
        case ColKind::kBlob: {
          std::string bytes;
          // 256 bytes still fit inline; 257 trigger the second fetch. The length is used instead
          // of a terminator, so embedded zero bytes survive.
          if (res.lengths[i] <= res.text[i].size()) {
            bytes.assign(res.text[i].data(), res.lengths[i]);
          } else {
            // Longer than the inline buffer: fetch the column again, whole, straight into place.
            bytes.resize(res.lengths[i]);
            MYSQL_BIND fb;
            std::memset(&fb, 0, sizeof fb);
            unsigned long got = 0;
            fb.buffer_type = MYSQL_TYPE_STRING;
            fb.buffer = bytes.data();
            fb.buffer_length = bytes.size();
            fb.length = &got;
            // Offset 0 rereads the value from its start, not from where the inline buffer ended.
            if (mysql_stmt_fetch_column(stmt, &fb, i, 0) != 0) return fail_stmt(stmt, failure, false);
          }
          if (kinds[i] == ColKind::kBlob) values.emplace_back(Blob{std::move(bytes)});
          else values.emplace_back(std::move(bytes));
          break;
        }
      }
    }
    rows->emplace_back(names, std::move(values));
  }
  // Set only after the last row. An error midway closes the statement, and rows already appended
  // stay in `rows`.
  done.ok = true;
  return ExecResult{count, 0};
}

// A separate connection is needed because the target one is busy with the statement being stopped.
// KILL QUERY ends that statement and leaves its session open.
core::Result<void> KillQuery(const ConnParams& params, unsigned long thread_id) {
  // Caps the connect at 3 s, so an interrupt does not hang for long: 10000 ms becomes 3000, while
  // 500 stays 500.
  auto timeout = params.connect_timeout.count() > 0
                     ? std::min(params.connect_timeout, std::chrono::milliseconds(3000))
                     : std::chrono::milliseconds(3000);
  auto m = open_handle(params, timeout);
  if (!m) return std::unexpected(m.error());
  const std::string sql = fmt::format("KILL QUERY {}", thread_id);
  core::Result<void> result;
  if (mysql_real_query(*m, sql.data(), sql.size()) != 0) {
    result = std::unexpected(server_error(mysql_errno(*m), mysql_sqlstate(*m), mysql_error(*m)));
  }
  // Closed on success and failure alike, once the error text has been copied out.
  mysql_close(*m);
  return result;
}

}  // namespace quintaro::mysql::detail
