/*
 * These tests drive handlers in memory, with no socket: Call or a hand-built Request goes in, and
 * status, headers and body are read from the ResponseWriter. They start with the bare Router, go
 * on to the assembled NewRouter with its key check and CORS rules, and end with the middleware
 * chain and the small parsing and JSON helpers. Many expectations compare whole bodies, so a
 * changed key order, escape or final newline makes them fail.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/cors.hpp"
#include "adapters/httpapi/middleware.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/path_keys.hpp"
#include "adapters/httpapi/router.hpp"
#include "adapters/httpapi/write_json.hpp"
#include "core/json.hpp"

namespace quintaro::httpapi {
namespace {

using testing::Call;
using testing::LogCapture;

// The key mixes upper and lower case so that the case-swap test has something to swap. The first
// origin carries blanks and capitals on purpose: the CORS test expects it to match after both
// sides are normalised.
Deps BaseDeps() {
  Deps d;
  d.Cfg.APIStaticKey = "Key0123456789abcdefABCDEF01234567";
  d.Cfg.DBHost = "10.0.0.5";
  d.Cfg.CORSOrigins = {" http://App.Example:3000 ", "http://localhost:3000"};
  return d;
}

TEST(Router, MatchesParamsAndAnswersPlain404And405) {
  Router r;
  // Names the handler that ran and its parameter; the status alone could not tell the routes
  // apart, since all of them answer 200.
  std::string seen;
  r.Handle("GET", "/v1/orders/{cod}/lines", [&](ResponseWriter& w, Request& q) {
    seen = "lines:" + q.PathValue("cod");
    w.WriteHeader(200);
  });
  r.Handle("GET", "/v1/admin/json-archive/{cod}", [&](ResponseWriter& w, Request& q) {
    seen = "row:" + q.PathValue("cod");
    w.WriteHeader(200);
  });
  r.Handle("POST", "/v1/admin/json-archive/import", [&](ResponseWriter& w, Request&) {
    seen = "import";
    w.WriteHeader(200);
  });
  Handler h = [&](ResponseWriter& w, Request& q) { r.Serve(w, q); };

  EXPECT_EQ(Call(h, "GET", "/v1/orders/42/lines").Status(), 200);
  EXPECT_EQ(seen, "lines:42");
  EXPECT_EQ(Call(h, "POST", "/v1/admin/json-archive/import").Status(), 200);
  EXPECT_EQ(seen, "import");
  // The static segment has no GET: the parameter route serves it.
  EXPECT_EQ(Call(h, "GET", "/v1/admin/json-archive/import").Status(), 200);
  // The POST route fits the path but not the method, so it only adds POST to the allowed list, and
  // `{cod}` takes "import" as its value.
  EXPECT_EQ(seen, "row:import");

  // The final slash adds an empty fifth segment, while the pattern has four, so this is a 404 and
  // not a redirect.
  auto nf = Call(h, "GET", "/v1/orders/42/lines/");
  EXPECT_EQ(nf.Status(), 404);
  EXPECT_EQ(nf.Body(), "404 page not found\n");
  EXPECT_EQ(nf.Header().Value("Content-Type"), "text/plain; charset=utf-8");
  auto na = Call(h, "DELETE", "/v1/orders/42/lines");
  EXPECT_EQ(na.Status(), 405);
  EXPECT_EQ(na.Header().Value("Allow"), "GET");
}

TEST(NewRouter, HealthWithoutDatabaseAndVersion) {
  auto h = NewRouter(BaseDeps());
  auto w = Call(h, "GET", "/health");
  ASSERT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Value("Content-Type"), "application/json");
  ASSERT_TRUE(w.Body().ends_with("}\n"));
  auto j = core::Json::parse(w.Body());
  // Pins the number of fields, so adding one to the health answer has to be a deliberate change
  // here too.
  EXPECT_EQ(j.size(), 5u);
  EXPECT_EQ(j["mysql_connected"], false);
  EXPECT_EQ(j["mysql_host"], "10.0.0.5");
  EXPECT_EQ(j["service"], "quintaro-zenta-api");
  EXPECT_EQ(j["status"], "ok");
  // Accepts either Z or a numeric offset, because the result depends on the time zone of the
  // machine; fractions of a second do not match.
  EXPECT_TRUE(std::regex_match(j["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << j["time"];

  auto v = Call(h, "GET", "/v1/version");
  EXPECT_EQ(v.Status(), 200);
  EXPECT_EQ(v.Body(), "{\"api\":1,\"name\":\"quintaro-zenta\",\"version\":\"2026.12.01\"}\n");
}

TEST(NewRouter, V1NeedsTheExactKey) {
  auto h = NewRouter(BaseDeps());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::string key = BaseDeps().Cfg.APIStaticKey;
  std::string other_case = key;
  // Swaps the case of each letter and leaves digits alone, giving a key that differs from the
  // right one in case only.
  for (auto& c : other_case) c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
  // The path has no route, so the status shows how far the request got: 401 means the key check
  // stopped it, 404 means it passed. The header name may be in any case, the value may not, and a
  // right second value does not make up for a wrong first one.
  Case cases[] = {
      {"no key", {}, 401},
      {"other case", {{"X-API-Key", other_case}}, 401},
      {"prefix", {{"X-API-Key", key.substr(0, 10)}}, 401},
      {"exact", {{"x-api-key", key}}, 404},  // passes the check; no such route
      {"first value counts", {{"X-API-Key", "nope"}, {"X-API-Key", key}}, 401},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = "GET";
    r.path = r.target = "/v1/nope";
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    ResponseWriter w;
    h(w, r);
    EXPECT_EQ(w.Status(), c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(w.Body(), "{\"error\":\"unauthorized\"}\n") << c.name;
      // Sending this answer through writeJSON would break the expectation, as that helper sets a
      // Content-Type.
      EXPECT_FALSE(w.Header().Has("Content-Type")) << c.name;
    }
  }
  // The open routes need no key.
  EXPECT_EQ(Call(h, "GET", "/v1/version").Status(), 200);
  EXPECT_EQ(Call(h, "GET", "/health").Status(), 200);

  // An empty configured key switches the check off.
  auto d = BaseDeps();
  d.Cfg.APIStaticKey.clear();
  // 404 without any key shows that the request went past the check.
  EXPECT_EQ(Call(NewRouter(d), "GET", "/v1/nope").Status(), 404);
}

TEST(Cors, PreflightAndActualRequests) {
  auto h = NewRouter(BaseDeps());
  struct Case {
    const char* name;
    std::string origin;
    std::string req_headers;
    bool allowed;
  };
  // A requested header outside the permitted set refuses the whole preflight, even from a good
  // origin, as the last row shows.
  Case cases[] = {
      {"localhost any port", "http://localhost:5173", "X-API-Key", true},
      {"loopback https", "https://127.0.0.1", "content-type, x-api-key", true},
      {"ipv6 loopback", "http://[::1]:8080", "", true},
      {"web view host", "https://quintaro.localhost", "", true},
      {"configured, other case and blanks", "  HTTP://APP.EXAMPLE:3000", "", true},
      {"remote host", "http://evil.example", "X-API-Key", false},
      {"null", "null", "", false},
      {"no scheme", "localhost:3000", "", false},
      {"header not allowed", "http://localhost:3000", "X-Secret", false},
  };
  for (const auto& c : cases) {
    auto w = Call(h, "OPTIONS", "/v1/orders",
                  {{"Origin", c.origin},
                   {"Access-Control-Request-Method", "PUT"},
                   {"Access-Control-Request-Headers", c.req_headers}});
    // A refused preflight also answers 200 with an empty body; the refusal shows only in the
    // missing Access-Control-Allow-Origin.
    EXPECT_EQ(w.Status(), 200) << c.name;
    EXPECT_EQ(w.Body(), "") << c.name;
    EXPECT_EQ(w.Header().Has("Access-Control-Allow-Origin"), c.allowed) << c.name;
    if (c.allowed) {
      // The origin comes back exactly as it was sent, with its blanks and capitals, although the
      // comparison ignores them.
      EXPECT_EQ(w.Header().Value("Access-Control-Allow-Origin"), c.origin) << c.name;
      EXPECT_EQ(w.Header().Value("Access-Control-Allow-Methods"), "PUT") << c.name;
      EXPECT_EQ(w.Header().Value("Access-Control-Allow-Credentials"), "true") << c.name;
      EXPECT_EQ(w.Header().Value("Access-Control-Max-Age"), "300") << c.name;
    }
  }
  auto pre = Call(h, "OPTIONS", "/v1/orders",
                  {{"Origin", "http://localhost:3000"},
                   {"Access-Control-Request-Method", "GET"},
                   {"Access-Control-Request-Headers", "x-api-key,content-type"}});
  // Names are answered in canonical case and in the order requested, joined with a comma and a
  // blank.
  EXPECT_EQ(pre.Header().Value("Access-Control-Allow-Headers"), "X-Api-Key, Content-Type");

  // A normal request from a refused origin still reaches the route, without CORS headers.
  auto remote = Call(h, "GET", "/v1/version", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(remote.Status(), 200);
  EXPECT_FALSE(remote.Header().Has("Access-Control-Allow-Origin"));
  auto local = Call(h, "GET", "/v1/version", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(local.Header().Value("Access-Control-Allow-Origin"), "http://localhost:3000");
  EXPECT_EQ(local.Header().Value("Access-Control-Expose-Headers"), "Link");
}

TEST(Middleware, AccessLogLevels) {
  using logging::Level;
  struct Case {
    const char* method;
    const char* path;
    int status;
    Level level;
  };
  // Failures set the level before the path does: /health is Debug at 200 but Error at 503. Among
  // successes the path matters as well as the method: reading order lines is Debug while reading
  // raw-json is Info, and the auto-accept PUT is Debug while the accounts PUT is Info.
  Case cases[] = {
      {"GET", "/v1/orders", 500, Level::Error},     {"GET", "/health", 503, Level::Error},
      {"GET", "/v1/orders", 401, Level::Warn},      {"OPTIONS", "/v1/x", 200, Level::Debug},
      {"GET", "/health", 200, Level::Debug},        {"PUT", "/v1/settings/auto-accept", 200, Level::Debug},
      {"GET", "/ws", 0, Level::Debug},              {"GET", "/v1/orders/7/lines", 200, Level::Debug},
      {"GET", "/v1/settings/platforms/IF/accounts", 200, Level::Debug},
      {"PUT", "/v1/settings/platforms/IF/accounts", 200, Level::Info},
      {"POST", "/v1/erp/import/7", 200, Level::Info}, {"GET", "/v1/orders/7/raw-json", 200, Level::Info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccessLogLevel(c.method, c.path, c.status), c.level) << c.method << " " << c.path << " " << c.status;
  }
}

TEST(Middleware, RecoveryTimeoutAndAccessRecord) {
  // Created before any request so that it catches the access records they write.
  LogCapture cap;
  int calls = 0;
  Handler boom = [&](ResponseWriter& w, Request& r) {
    ++calls;
    if (r.path == "/boom") throw std::runtime_error("kaboom");
    if (r.path == "/slow") {
      // Sleeps well past the 50 ms limit set below, so the deadline has expired when the handler
      // returns with nothing written.
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return;
    }
    if (r.path == "/slow-written") {
      // The status is set before the deadline passes, so the 202 must survive and not turn into a
      // 504.
      w.WriteHeader(202);
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return;
    }
    w.WriteHeader(204);
  };
  // The order matters: the access record below has to carry the request id and the 500 made from
  // the exception, so the logger needs the id set before it and the recovery inside it.
  auto h = Chain(boom, {RequestID, requestLogger, Recoverer, Timeout(std::chrono::milliseconds(50))});
  auto w = Call(h, "GET", "/boom", {{"X-Request-Id", "req-1"}});
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.Body(), "");
  auto line = cap.log.FindJson([](const nlohmann::json& j) { return j.value("msg", "") == "requisição HTTP"; });
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["level"], "ERROR");
  EXPECT_EQ((*line)["request_id"], "req-1");
  EXPECT_EQ((*line)["component"], "httpapi");
  EXPECT_EQ((*line)["path"], "/boom");

  EXPECT_EQ(Call(h, "GET", "/fine").Status(), 204);  // the server goes on
  EXPECT_EQ(Call(h, "GET", "/slow").Status(), 504);
  EXPECT_EQ(Call(h, "GET", "/slow-written").Status(), 202);
  // One run each for /boom, /fine, /slow and /slow-written: no request is retried or dropped.
  EXPECT_EQ(calls, 4);
}

TEST(Conventions, CodAndArchiveTime) {
  struct CodCase {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // An empty `want` means refused. Zero, negatives, surrounding blanks and a lone sign are
  // refused, while a leading plus or leading zeros are accepted. The two long numbers sit on
  // either side of the int64 limit: ...807 is the largest value that fits, and ...808 is one too
  // many.
  CodCase cods[] = {{"0", {}},  {"-5", {}}, {"abc", {}}, {" 7", {}},  {"7 ", {}}, {"9223372036854775808", {}},
                    {"+7", 7}, {"007", 7},  {"+", {}},   {"", {}},    {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cods) EXPECT_EQ(ParseCod(c.text), c.want) << c.text;

  Request r;
  r.params = {{"cod", "abc"}};
  ResponseWriter w;
  // CodParam writes the 400 itself, so a handler that gets nothing back only has to return.
  EXPECT_FALSE(CodParam(w, r));
  EXPECT_EQ(w.Status(), 400);
  EXPECT_EQ(w.Body(), "{\"error\":\"cod inválido\"}\n");

  auto t = parseArchiveTime(" 2025-03-07T09:05 ");
  // Two layers: the outer result says whether the text could be parsed, the inner optional whether
  // there was a time at all. Blank text, further down, is a success with no time in it.
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->hour, 9);
  EXPECT_EQ((*t)->minute, 5);
  EXPECT_EQ((*t)->second, 0);
  auto s = parseArchiveTime("2025-03-07T09:05:59");
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->second, 59);
  auto blank = parseArchiveTime("   ");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
  // The last text has the right shape but names a day that does not exist, so checking the pattern
  // alone would not be enough.
  for (const char* bad : {"2025-03-07", "2025-03-07 09:05", "07-03-2025T09:05", "2025-02-30T10:00"}) {
    auto e = parseArchiveTime(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message(), std::string("data/hora inválida: \"") + bad + "\"");
  }
}

TEST(Conventions, WriteJSONEscapesAndKeepsKeyOrder) {
  ResponseWriter w;
  writeJSON(w, 201, core::Json{{"b", "<a&b>"}, {"a", 1}});
  EXPECT_EQ(w.Status(), 201);
  EXPECT_EQ(w.Header().Value("Content-Type"), "application/json");
  EXPECT_EQ(w.Body(), "{\"a\":1,\"b\":\"\\u003ca\\u0026b\\u003e\"}\n");
  ResponseWriter rec;
  core::OrderedJson o;
  o["z"] = 1;
  o["a"] = 2;
  writeJSON(rec, 200, o);
  // OrderedJson keeps the order of insertion, so "z" stays ahead of "a".
  EXPECT_EQ(rec.Body(), "{\"z\":1,\"a\":2}\n");
}

}  // namespace
}  // namespace quintaro::httpapi
