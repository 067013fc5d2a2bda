// The iFood, archive, update and maintenance routes without their dependencies, and without the key.
#include <gtest/gtest.h>

#include "adapters/httpapi/api_test_util.hpp"
#include "adapters/httpapi/new_router.hpp"
#include "adapters/httpapi/routes_test_util.hpp"

namespace quintaro::httpapi {
namespace {

using testing::BodyJSON;
using testing::Call;

// The handler is built once from a Deps that holds nothing but the key, and each row is then
// called twice on it. With the key, the answer must be the route's own text for what it lacks,
// which also shows that the route is mounted. Without the key, the answer must be the 401 of the
// /v1 group, whatever the row says.
TEST(MissingDeps, EachRouteAnswersItsOwnTextAndNeedsTheKey) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // Bodies are compared as exact text, so a changed word or a different language in a message
  // fails here. The update status is the one row with 200: it reports "disabled" as a normal
  // answer.
  const Case cases[] = {
      {"POST", "/v1/ifood/ingest-once", 503, R"j({"error":"iFood ingest unavailable (client or MySQL)"})j"},
      {"POST", "/v1/vovazuviviz/ingest-once", 503, R"j({"error":"VovAzuviviz ingest indisponível (cliente ou MySQL)"})j"},
      {"POST", "/v1/ifood/auth/user-code", 503, R"j({"error":"iFood client unavailable (cadastre/ative a loja antes)"})j"},
      {"POST", "/v1/ifood/auth/link", 503, R"j({"error":"iFood client unavailable (cadastre/ative a loja antes)"})j"},
      {"POST", "/v1/ifood/orders/o1/confirm", 503, R"j({"error":"iFood client unavailable"})j"},
      {"POST", "/v1/ifood/orders/o1/dispatch", 503, R"j({"error":"iFood client unavailable"})j"},
      {"POST", "/v1/ifood/orders/o1/readyToPickup", 503, R"j({"error":"iFood client unavailable"})j"},
      {"POST", "/v1/ifood/orders/o1/requestCancellation", 503, R"j({"error":"iFood client unavailable"})j"},
      {"POST", "/v1/ifood/orders/o1/acceptCancellation", 503, R"j({"error":"iFood client unavailable"})j"},
      {"POST", "/v1/ifood/orders/o1/denyCancellation", 503, R"j({"error":"iFood client unavailable"})j"},
      {"GET", "/v1/admin/json-archive", 503, R"j({"error":"json archive indisponível"})j"},
      {"GET", "/v1/admin/json-archive/7", 503, R"j({"error":"json archive indisponível"})j"},
      {"POST", "/v1/admin/json-archive/import", 503, R"j({"error":"import indisponível"})j"},
      {"POST", "/v1/admin/json-archive/7/replay", 503, R"j({"error":"replay indisponível"})j"},
      {"GET", "/v1/update/status", 200, R"j({"available":false,"status":"disabled"})j"},
      {"POST", "/v1/update/install", 503, R"j({"error":"auto-update indisponível neste binário"})j"},
      {"DELETE", "/v1/admin/clear-platforms", 503, R"j({"error":"database não configurado"})j"},
  };
  Deps d;
  // The key must not be empty: an empty key switches the check off, and the calls without a key
  // would then get the row's answer instead of 401.
  d.Cfg.APIStaticKey = "Key0123456789abcdefABCDEF01234567";
  Handler h = NewRouter(d);
  for (const auto& c : cases) {
    auto w = Call(h, c.method, c.path, {{"X-API-Key", d.Cfg.APIStaticKey}});
    EXPECT_EQ(w.Status(), c.status) << c.method << " " << c.path;
    // The JSON writer ends the body with a newline, which the rows leave out.
    EXPECT_EQ(w.Body(), c.body + "\n") << c.method << " " << c.path;
    EXPECT_EQ(w.Header().Value("Content-Type"), "application/json") << c.path;

    auto no_key = Call(h, c.method, c.path);
    EXPECT_EQ(no_key.Status(), 401) << c.method << " " << c.path;
    EXPECT_EQ(no_key.Body(), "{\"error\":\"unauthorized\"}\n") << c.path;
  }
}

}  // namespace
}  // namespace quintaro::httpapi
