/*
 * Runs the set-up against an in-memory environment and a fake HTTP server, and compares the
 * start-up lines word for word. The cases cover missing settings, a successful start with a final
 * push on close, and a refused push reported on the error stream. Nothing is read from the real
 * environment except the build's version, which the label check expects.
 */
#include "adapters/loki/init.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

#include "support/fake_http_peer.hpp"

namespace quintaro::loki {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeHttpPeer;

// Standard error captured in a temporary file.
struct Capture {
  // The stream is declared before the transport in the tests, so it is destroyed after it and a
  // late error report still has an open file.
  std::FILE* f = std::tmpfile();
  ~Capture() { std::fclose(f); }
  std::string Text() {
    std::fflush(f);
    // Reading starts from the beginning, so Text returns everything written so far and not just
    // what is new.
    std::rewind(f);
    std::string out;
    char buf[512];
    while (auto n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    return out;
  }
};

InitEnv Env(std::map<std::string, std::string> vars, std::FILE* err) {
  InitEnv env;
  // The map is moved into the closure, which keeps the variables alive as long as the returned
  // environment.
  env.getenv = [vars = std::move(vars)](std::string_view key) {
    auto it = vars.find(std::string(key));
    return it == vars.end() ? std::string() : it->second;
  };
  env.hostname = [] { return std::string("maquina-7"); };
  env.err = err;
  // The three defaults stay empty, so a setting not listed in vars is really missing unless the
  // test fills it in.
  return env;
}

TEST(InitLokiTransport, OffWhenASettingIsMissing) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string default_user;
    std::string want;
  };
  // A key of two blanks must count as missing, while " 42 " counts as present. In the last row the
  // user comes from the default, so only the key is reported false.
  const Case cases[] = {
      {"nothing", {}, "", "[loki] desativado — vars ausentes (endpoint=false user=false key=false)\n"},
      {"blank key",
       {{"LOKI_ENDPOINT", "http://127.0.0.1:1"}, {"LOKI_USER_ID", " 42 "}, {"LOKI_API_KEY", "  "}},
       "",
       "[loki] desativado — vars ausentes (endpoint=true user=true key=false)\n"},
      {"user from the build default",
       {{"LOKI_ENDPOINT", "http://127.0.0.1:1"}},
       "777",
       "[loki] desativado — vars ausentes (endpoint=true user=true key=false)\n"},
  };
  for (const auto& c : cases) {
    Capture err;
    InitEnv env = Env(c.vars, err.f);
    env.default_user = c.default_user;
    EXPECT_EQ(InitLokiTransport(env), nullptr) << c.name;
    EXPECT_EQ(err.Text(), c.want) << c.name;
  }
}

TEST(InitLokiTransport, ShipsWithTheStartUpLabelsAndTheCloserFlushes) {
  FakeHttpPeer peer;
  // A 204 has no body but is within 200 to 299, so the push counts as delivered.
  peer.On("POST", "/custom/push", Answer::Status(204));
  Capture err;
  // The blanks around the address and the terminal name must be gone from the start-up line and
  // the labels.
  InitEnv env = Env({{"LOKI_ENDPOINT", " " + peer.URL() + " "},
                     {"LOKI_USER_ID", "42"},
                     {"LOKI_API_KEY", "tok"},
                     {"LOKI_PUSH_PATH", "/custom/push"},
                     {"QUINTARO_SERVIDOR", " caixa-2 "}},
                    err.f);
  auto t = InitLokiTransport(env);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(err.Text(), "[loki] transport ativo endpoint=" + peer.URL() + " app=quintaro-zenta terminal=caixa-2\n");
  EXPECT_EQ(t->config().BatchSize, 100);
  EXPECT_EQ(t->config().MaxBuffer, 1000);
  EXPECT_EQ(t->config().FlushInterval, 5s);

  logging::Record r;
  r.level = logging::Level::Error;
  r.msg = "falha";
  // One line is far below the batch size of 100 and the tick is 5 s away, so the request seen
  // below comes from the closer's final push.
  t->Handle(r);
  const auto start = std::chrono::steady_clock::now();
  CloseLokiTransport(t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  ASSERT_EQ(peer.RequestCount(), 1u);
  auto req = peer.Requests()[0];
  // The Base64 text of "42:tok", the user id and key joined by a colon.
  EXPECT_EQ(req.Header("Authorization").value_or(""), "Basic NDI6dG9r");
  auto stream = nlohmann::json::parse(req.body).at("streams").at(0);
  EXPECT_EQ(stream.at("stream"), (nlohmann::json{{"app", "quintaro-zenta"},
                                                 {"version", "2026.12.01"},
                                                 {"terminal", "caixa-2"},
                                                 {"level", "ERROR"}}));
  // values holds pairs of timestamp and line; index 1 is the line.
  EXPECT_EQ(stream.at("values").at(0).at(1), R"(level="ERROR" msg="falha")");
}

TEST(InitLokiTransport, HostNameIsTheTerminalAndPushErrorsGoToStandardError) {
  FakeHttpPeer peer;
  // A 403 is not retried, so exactly one error line is expected, naming attempt 1. No push path is
  // set, so the default one must be used.
  peer.On("POST", "/loki/api/v1/push", Answer::Status(403));
  Capture err;
  InitEnv env = Env({{"LOKI_ENDPOINT", peer.URL()}, {"LOKI_USER_ID", "42"}, {"LOKI_API_KEY", "tok"}, {"LOKI_APP", "app-x"}},
                    err.f);
  auto t = InitLokiTransport(env);
  ASSERT_NE(t, nullptr);
  t->Push("INFO", "x");
  // Flush pushes on this thread, so the error is already written when the text is read.
  t->Flush(core::Context::Background());
  EXPECT_EQ(err.Text(), "[loki] transport ativo endpoint=" + peer.URL() +
                            " app=app-x terminal=maquina-7\n"
                            "[loki] push erro: push falhou (sem retry, tentativa 1): http 403\n");
  CloseLokiTransport(t);
}

}  // namespace
}  // namespace quintaro::loki
