/*
 * Runs order documents through the client against a fake peer that opens the texts it was given
 * and records the batches it receives. The tests compare both sides: the document that comes back
 * and the requests that were sent. A fixture supplies an account whose code the peer accepts,
 * because the first decryption request needs a token. The last test calls the two tree walks
 * directly, without any request.
 */
#include <gtest/gtest.h>

#include "platform/opendelivery/client.hpp"
#include "platform/opendelivery/client_test_util.hpp"
#include "support/captured_log_writer.hpp"

namespace quintaro::opendelivery {
namespace {

using testsupport::FakeODPeer;
using testsupport::Fault;
using testutil::CredsFor;

core::Context Ctx() { return core::Context::Background(); }

struct DecryptFixture {
  Spec row = SpecKeeta();
  FakeODPeer peer{row};
  std::unique_ptr<Client> client;
  // The code must be registered with the peer and present in the credentials, or the token grant
  // ahead of the first decryption would fail.
  DecryptFixture() {
    peer.AcceptCode("code-1");
    auto creds = CredsFor(peer, "42");
    creds.AuthorizationCode = "code-1";
    client = std::make_unique<Client>(row, creds);
  }
};

TEST(ODDecrypt, ReplacesEachValueOnceKeepingNumbers) {
  DecryptFixture f;
  f.peer.SetPlain("ENC_name", "Ana <b>");
  f.peer.SetPlain("ENC_", "empty");
  // The document mixes number spellings that must survive (10.50, 1e2), a text the peer cannot
  // open, a key that looks encrypted, and trailing text that the result drops.
  const std::string doc =
      R"({"z":10.50,"customer":{"name":"ENC_name","phone":"ENC_bad"},"delivery":{"to":"ENC_name"},)"
      R"("ENC_key":"ENC_","list":["ENC_name",1e2,true,null]} trailing)";
  testsupport::LogCapture cap;
  const std::string out = f.client->DecryptPrivateData(Ctx(), doc);
  // Keys come back sorted and angle brackets escaped, since a changed document is written in
  // canonical form.
  EXPECT_EQ(out,
            R"({"ENC_key":"empty","customer":{"name":"Ana \u003cb\u003e","phone":"ENC_bad"},)"
            R"("delivery":{"to":"Ana \u003cb\u003e"},"list":["Ana \u003cb\u003e",1e2,true,null],"z":10.50})");
  auto batches = f.peer.DecryptBatches();
  ASSERT_EQ(batches.size(), 1u);
  // Keys sorted depth first: "ENC_key"'s value, then customer.name, customer.phone.
  EXPECT_EQ(batches[0], (std::vector<std::string>{"ENC_", "ENC_name", "ENC_bad"}));
  EXPECT_TRUE(f.peer.Complaints().empty());
  auto line = cap.log.FindJson("msg", "dados do cliente decifrados");
  ASSERT_TRUE(line);
  // Three distinct texts were sent and two opened; "ENC_bad" makes the difference.
  EXPECT_EQ((*line)["campos"], 2);
  EXPECT_EQ((*line)["cifrados"], 3);
}

TEST(ODDecrypt, BatchesOfFifty) {
  DecryptFixture f;
  std::string doc = "[";
  for (int i = 0; i < 120; ++i) {
    f.peer.SetPlain(fmt::format("ENC_{}", i), fmt::format("p{}", i));
    doc += fmt::format("{}\"ENC_{}\",\"ENC_{}\"", i ? "," : "", i, i);  // each twice, sent once
  }
  doc += "]";
  const std::string out = f.client->DecryptPrivateData(Ctx(), doc);
  auto batches = f.peer.DecryptBatches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 50u);
  EXPECT_EQ(batches[1].size(), 50u);
  EXPECT_EQ(batches[2].size(), 20u);
  EXPECT_EQ(batches[2].back(), "ENC_119");
  EXPECT_EQ(out.find("ENC_"), std::string::npos);
  // Duplicates are merged in the request but not in the document: both copies of the first text
  // are replaced.
  EXPECT_TRUE(out.starts_with(R"(["p0","p0","p1")")) << out.substr(0, 40);
}

TEST(ODDecrypt, DocumentBackAsFetched) {
  struct Case {
    std::string name;
    std::string doc;
    std::function<void(DecryptFixture&)> setup;
    std::size_t requests;  // decryption requests
  };
  std::string many = "[";
  for (int i = 0; i < 120; ++i) many += fmt::format("{}\"ENC_{}\"", i ? "," : "", i);
  many += "]";
  // Every row expects the input back byte for byte, including the odd spacing in {"a": 1.0}. The
  // request count tells the cases that stop early from those that ask the peer and get nothing
  // usable.
  const std::vector<Case> cases = {
      {"row without the flag", R"({"a":"ENC_x"})", [](DecryptFixture& f) { f.row.DecryptPrivateData = false; }, 0},
      {"not json", "ENC_x", {}, 0},
      {"nothing encrypted", R"({"a": 1.0})", {}, 0},
      {"only a key", R"({"ENC_a":1})", {}, 0},
      {"nothing decrypted", R"({"a":"ENC_x"})", {}, 1},
      {"third batch fails", many,
       [](DecryptFixture& f) {
         for (int i = 0; i < 120; ++i) f.peer.SetPlain(fmt::format("ENC_{}", i), "p");
         // A delay of zero lets two requests through unharmed, so the 500 added next falls on the
         // third batch.
         f.peer.faults().Add("decrypt", Fault::Delay(std::chrono::milliseconds(0), 2));
         f.peer.faults().Add("decrypt", Fault::Status(500, 1, "down"));
       },
       3},
      {"wrong shape", R"({"a":"ENC_x"})",
       [](DecryptFixture& f) { f.peer.faults().Set("decrypt", Fault::Status(200, 1, R"({"plainInfos":{}})")); }, 1},
      {"401", R"({"a":"ENC_x"})", [](DecryptFixture& f) { f.peer.faults().Set("decrypt", Fault::Status(401, 1)); }, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    DecryptFixture f;
    if (tc.setup) tc.setup(f);
    testsupport::LogCapture cap;
    // The fixture built its client before setup cleared the flag, so this case needs a new one
    // made from the changed row.
    if (!f.row.DecryptPrivateData) f.client = std::make_unique<Client>(f.row, CredsFor(f.peer, "42"));
    EXPECT_EQ(f.client->DecryptPrivateData(Ctx(), tc.doc), tc.doc);
    std::size_t sent = 0;
    // Token requests reach the same peer, so the path is compared and each match adds one.
    for (const auto& r : f.peer.http().Requests()) sent += r.Path() == "/api/open/opendelivery/v1/batchDecrypt";
    EXPECT_EQ(sent, tc.requests);
    if (tc.name == "third batch fails") {
      auto b = f.peer.DecryptBatches();
      ASSERT_EQ(b.size(), 2u);  // the failing third never reached the handler
      EXPECT_EQ(b[0].size(), 50u);
      EXPECT_EQ(b[1].size(), 50u);
    }
    if (tc.name == "401") {
      // The 401 must also drop the token, so that the next request fetches a new one.
      EXPECT_FALSE(f.client->authHeader().has_value());
    }
    // Only a failing request is worth a warning; the document goes on either way.
    const bool failed = tc.name == "third batch fails" || tc.name == "wrong shape" || tc.name == "401";
    auto warn = cap.log.FindJson("code", "OD_FETCH_FAIL");
    EXPECT_EQ(warn.has_value(), failed);
    if (warn) {
      EXPECT_EQ((*warn)["msg"], "decifragem dos dados do cliente falhou — pedido segue sem eles");
    }
    EXPECT_FALSE(cap.log.FindJson("msg", "dados do cliente decifrados"));
  }
}

TEST(ODDecrypt, DeepDocumentsWalkWithoutRecursion) {
  DecryptFixture f;
  f.peer.SetPlain("ENC_d", "deep");
  std::string doc;
  // 5000 nested arrays around one text would take a recursive walk 5000 calls deep; the explicit
  // stack grows on the heap instead.
  for (int i = 0; i < 5000; ++i) doc += "[";
  doc += "\"ENC_d\"";
  for (int i = 0; i < 5000; ++i) doc += "]";
  core::RawJSON root = *core::RawJSON::Parse(doc);
  std::vector<std::string> found;
  collectEncrypted(root, found);
  EXPECT_EQ(found, (std::vector<std::string>{"ENC_d"}));
  replaceEncrypted(root, {{"ENC_d", "deep"}});
  EXPECT_NE(root.Compact().find("\"deep\""), std::string::npos);
}

}  // namespace
}  // namespace quintaro::opendelivery
