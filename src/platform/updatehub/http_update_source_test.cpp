/*
 * Runs the update source against a fake HTTP peer, first through a complete updater install and
 * then by direct calls that meet a 404. The install test serves a payload with its signature,
 * gives the updater the matching public key and checks the files left in a temporary directory.
 */
#include "platform/updatehub/http_update_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/updater.hpp"
#include "core/encoding.hpp"
#include "adapters/httpclient/curl_transport.hpp"
#include "support/ed25519_signer.hpp"
#include "support/fake_http_peer.hpp"

namespace quintaro::updatehub {
namespace {

namespace fs = std::filesystem;
using testsupport::Answer;
using testsupport::FakeHttpPeer;

using Signer = testsupport::Ed25519Signer;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(HttpUpdateSource, InstallsFromAFakeHub) {
  httpx::GlobalInit();
  FakeHttpPeer hub;
  Signer signer;
  std::string payload(300 * 1024, 'q');  // several chunks: progress moves
  // The query must carry the same version as o.current_version below, and the slash that ends
  // hub_base_url must not double in the path, or the peer answers 404.
  hub.On("GET", "/api/v1/updates/quintaro/latest?current_version=2026.12.01",
         Answer::Json(200, R"({"version":"2027.1","downloadUrl":")" + hub.URL() +
                               R"(/dl/q","mode":"manual","releaseNotes":"x"})"));
  hub.On("GET", "/dl/q", Answer::Text(200, payload));
  // The signature is served at the download URL plus ".sig", as Base64 text made over the exact
  // payload bytes.
  hub.On("GET", "/dl/q.sig", Answer::Text(200, signer.SignB64(payload)));

  fs::path dir = fs::temp_directory_path() / ("quintaro-hub-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path exe = dir / "quintaro";
  // The temporary stream closes at the end of this statement, so "old" is written out before the
  // install begins.
  std::ofstream(exe) << "old";
  std::string restarted;
  app::UpdaterOptions o;
  o.current_version = "2026.12.01";
  o.hub_base_url = hub.URL() + "/";
  o.public_key_b64 = signer.PublicB64();
  o.source = NewHttpUpdateSource();
  o.restart = [&](const std::string& p) { restarted = p; };
  o.executable_path = exe.string();
  app::Updater u(o);

  // The hub answered with mode "manual": the update is found, yet the check returns false and
  // installing waits for the explicit call below.
  EXPECT_FALSE(u.CheckOnBoot(core::Context::Background()));
  EXPECT_EQ(u.Snapshot().status, "available");
  ASSERT_TRUE(u.Install());
  // Wait for the outcome first; the file contents and progress checked below are settled only
  // then.
  EXPECT_TRUE(u.WaitInstallOutcome(core::Context::Background())) << u.Snapshot().error;
  EXPECT_EQ(ReadFile(exe), payload);
  EXPECT_EQ(ReadFile(exe.string() + ".old"), "old");
  EXPECT_EQ(restarted, exe.string());
  EXPECT_EQ(u.Snapshot().download_progress, 100);
  fs::remove_all(dir);
}

TEST(HttpUpdateSource, HubWithoutUpdateAndErrors) {
  httpx::GlobalInit();
  FakeHttpPeer hub;  // answers 404 to everything
  auto src = NewHttpUpdateSource();
  auto a = src->Get(core::Context::Background(), hub.URL() + "/api/v1/updates/quintaro/latest", 1024);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
  bool chunk_seen = false;
  auto d = src->Download(
      core::Context::Background(), hub.URL() + "/missing", [](std::optional<std::int64_t>) {},
      [&](std::string_view) {
        chunk_seen = true;
        return true;
      });
  // Success here means that an answer arrived; the 404 is the value inside it.
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, 404);
  EXPECT_FALSE(chunk_seen) << "an error page never reaches the file";
}

}  // namespace
}  // namespace quintaro::updatehub
