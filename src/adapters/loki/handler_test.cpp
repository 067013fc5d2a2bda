#include "adapters/loki/handler.hpp"

#include <gtest/gtest.h>

#include "adapters/loki/transport.hpp"

namespace quintaro::loki {
namespace {

using namespace std::chrono_literals;

logging::Record Rec(std::vector<logging::Attr> attrs) {
  logging::Record r;
  r.level = logging::Level::Info;
  r.msg = "m";
  r.attrs = std::move(attrs);
  return r;
}

TEST(LokiHandler, GroupPathQualifiesEveryKey) {
  Handler root(nullptr, logging::Level::Info);
  auto bound = root.WithAttrs({{"component", "httpapi"}});
  auto http = bound->WithGroup("http");
  auto client = http->WithGroup("")->WithGroup("client");
  EXPECT_EQ(http->WithGroup("")->group(), "http");
  EXPECT_EQ(client->group(), "http.client");
  // The group path is on every key the handler writes, its own attributes included; the shipper's
  // "component" and "code" come first only under their bare names.
  EXPECT_EQ(client->Encode(Rec({{"status", 503}, {"token", "abc"}, {"dsn", "u:p@tcp(h:1)/db"}})),
            R"(level="INFO" http.client.component=httpapi http.client.status=503 http.client.token=*** )"
            R"(http.client.dsn=u:***@tcp(h:1)/db msg="m")");
  // Masking looks at the full key: a group named after a secret hides what is under it.
  EXPECT_EQ(root.WithGroup("api_key")->Encode(Rec({{"value", "k"}})), R"(level="INFO" api_key.value=*** msg="m")");
  // Without a group nothing changes, and a flag under a DSN-looking key stays a flag.
  EXPECT_EQ(root.Encode(Rec({{"code", "X"}, {"has_database_dsn", true}, {"files", logging::Value::List{"a", "b c"}}})),
            R"(level="INFO" code=X has_database_dsn=true files="[a b c]" msg="m")");
}

TEST(LokiHandler, PushesEnabledRecordsIntoTheTransport) {
  Config c;
  c.Endpoint = "http://127.0.0.1:9";
  c.UserID = "1";
  c.APIKey = "k";
  c.FlushInterval = 1h;
  c.Sleep = [](const core::Context&, std::chrono::nanoseconds) { return false; };
  auto tr = Transport::New(std::move(c));
  ASSERT_TRUE(tr);
  Handler h(*tr, logging::Level::Warn);
  auto grouped = h.WithGroup("g");
  grouped->Handle(Rec({{"a", 1}}));
  EXPECT_EQ((*tr)->Buffered(), 0u) << "below the minimum";
  auto warn = Rec({{"a", 1}});
  warn.level = logging::Level::Warn;
  grouped->Handle(warn);
  EXPECT_EQ((*tr)->Buffered(), 1u);
}

}  // namespace
}  // namespace quintaro::loki
