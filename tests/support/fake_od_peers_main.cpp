// The fourteen Open Delivery platforms as one program of their own, for scripts (polling figures,
// manual trials): one FakeODPeer per platform row on 127.0.0.1, each at a free port. It writes one
// line per row, "<code> <base address>", to the given file and runs until SIGINT or SIGTERM. Every
// platform takes the client id and secret given; Keeta's store-level code is "code-1".
//
//   fake-od-peers --urls-file /tmp/od.urls [--client-id cid] [--client-secret secret]
//                 [--expires-in 3600]
//
// Control route on every platform's port:
//   GET  /_control/counts   {"requests", "polls", "acked", "actions", "grants", "complaints"}
//   POST /_control/orders?id=ID
//                           queues a new order (the document in the body, a CREATED event)
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/opendelivery/spec.hpp"
#include "support/fake_marketplace.hpp"
#include "support/fake_od_peer.hpp"

namespace {

using quintaro::testsupport::Answer;
using quintaro::testsupport::FakeODPeer;
using quintaro::testsupport::RecordedRequest;

std::atomic<bool> stopping{false};

void onSignal(int) { stopping = true; }

int usage() {
  std::cerr << "usage: fake-od-peers --urls-file PATH [--client-id ID] [--client-secret S] [--expires-in SECONDS]\n";
  return 2;
}

void addControl(FakeODPeer& peer) {
  peer.http().On("GET", "/_control/counts", [&peer](const RecordedRequest&) {
    int grants = 0;
    for (const auto& g : peer.Grants()) grants += g.granted ? 1 : 0;
    // The control request itself is not counted.
    nlohmann::json out{{"requests", peer.http().RequestCount() - 1},
                       {"polls", peer.events().Polls()},
                       {"acked", peer.events().AckedCount()},
                       {"actions", peer.Actions().size()},
                       {"grants", grants},
                       {"complaints", peer.Complaints().size()}};
    return Answer::Json(200, out.dump());
  });
  peer.http().On("POST", "/_control/orders", [&peer](const RecordedRequest& r) {
    std::string id;
    for (const auto& [k, v] : quintaro::testsupport::FormPairs(r.Query())) {
      if (k == "id") id = v;
    }
    if (id.empty() || !nlohmann::json::accept(r.body)) return Answer::Json(400, R"({"error":"id and a JSON body"})");
    return Answer::Json(200, nlohmann::json{{"eventId", peer.AddOrder(id, r.body)}}.dump());
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string urls_file;
  FakeODPeer::Options opts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--urls-file") {
      urls_file = v;
    } else if (a == "--client-id") {
      opts.client_id = v;
    } else if (a == "--client-secret") {
      opts.client_secret = v;
    } else if (a == "--expires-in") {
      opts.expires_in = std::stoll(v);
    } else {
      return usage();
    }
  }
  if (urls_file.empty()) return usage();

  std::vector<std::unique_ptr<FakeODPeer>> peers;
  std::string listing;
  for (auto make : quintaro::opendelivery::platformSpecs()) {
    const auto spec = make();
    auto peer = std::make_unique<FakeODPeer>(spec, opts);
    peer->AcceptCode("code-1");
    addControl(*peer);
    listing += spec.Code + " " + peer->BaseURL() + "\n";
    peers.push_back(std::move(peer));
  }

  // Written whole under another name first, so a reader never sees half a list.
  const std::string tmp = urls_file + ".tmp";
  std::ofstream(tmp) << listing;
  std::error_code ec;
  std::filesystem::rename(tmp, urls_file, ec);
  if (ec) {
    std::cerr << "fake-od-peers: write " << urls_file << ": " << ec.message() << "\n";
    return 1;
  }
  std::cout << listing << std::flush;

  ::signal(SIGINT, onSignal);
  ::signal(SIGTERM, onSignal);
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (auto& p : peers) p->http().Stop();
  return 0;
}
