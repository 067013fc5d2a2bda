// The fake iFood merchant API as a program of its own, for scripts (soak runs, manual trials): it
// serves FakeIFoodPeer on 127.0.0.1 at a free port, writes the port to a file and runs until
// SIGINT or SIGTERM. Any authorisation code is exchanged; the client id and secret are given.
//
//   fake-ifood-peer --port-file /tmp/peer.port [--client-id cid] [--client-secret secret]
//                   [--batch 100] [--seed 1]
//
// Control routes on the same port:
//   POST /_control/orders?n=N   queues N new orders (created now), each a document and a PLACED
//                               event; answers [{"id", "display_id", "items", "payments"}, ...]
//   GET  /_control/counts       {"orders", "pending", "acked", "polls", "fetches", "complaints"}
//   POST /_control/slow?route=R&ms=M
//                               every answer on route R ("poll", "token", "fetch", "ack", "action",
//                               "usercode") waits M ms first (a marketplace that hangs); ms=0 ends it
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "support/fake_ifood_peer.hpp"
#include "support/ifood_orders.hpp"

namespace {

using quintaro::testsupport::Answer;
using quintaro::testsupport::FakeIFoodPeer;
using quintaro::testsupport::IFoodOrderGenerator;
using quintaro::testsupport::RecordedRequest;

std::atomic<bool> stopping{false};

void onSignal(int) { stopping = true; }

int usage() {
  std::cerr << "usage: fake-ifood-peer --port-file PATH [--client-id ID] [--client-secret S] [--batch N] [--seed N]\n";
  return 2;
}

// The value of `key` in a query string ("n=5&x=1"), or "".
std::string queryValue(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    auto part = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (auto eq = part.find('='); eq != std::string_view::npos && part.substr(0, eq) == key) {
      return std::string(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string port_file;
  FakeIFoodPeer::Options opts;
  std::size_t batch = 100;
  std::uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--port-file") {
      port_file = v;
    } else if (a == "--client-id") {
      opts.client_id = v;
    } else if (a == "--client-secret") {
      opts.client_secret = v;
    } else if (a == "--batch") {
      batch = std::stoul(v);
    } else if (a == "--seed") {
      seed = std::stoull(v);
    } else {
      return usage();
    }
  }
  if (port_file.empty()) return usage();

  FakeIFoodPeer peer(opts);
  peer.events().SetBatchSize(batch);
  std::mutex gen_mu;
  IFoodOrderGenerator gen({.seed = seed});

  peer.http().OnPrefix("POST", "/_control/orders", [&](const RecordedRequest& r) {
    int n = std::atoi(queryValue(r.Query(), "n").c_str());
    if (n <= 0 || n > 100000) return Answer::Json(400, R"({"error":"n must be 1..100000"})");
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard lk(gen_mu);
    for (int i = 0; i < n; ++i) {
      auto o = gen.Next();
      auto doc = nlohmann::json::parse(o.json);
      // Fresh, so the worker's age rule keeps them.
      doc["createdAt"] = quintaro::core::FormatRFC3339(quintaro::core::RealClock().Now());
      peer.AddOrder(o.id, doc.dump());
      out.push_back({{"id", o.id}, {"display_id", o.display_id}, {"items", o.item_count}, {"payments", o.payment_count}});
    }
    return Answer::Json(200, out.dump());
  });
  peer.http().OnPrefix("POST", "/_control/slow", [&](const RecordedRequest& r) {
    const std::string route = queryValue(r.Query(), "route");
    const long ms = std::atol(queryValue(r.Query(), "ms").c_str());
    if (route.empty() || ms < 0) return Answer::Json(400, R"({"error":"route and ms>=0 required"})");
    if (ms == 0) {
      peer.faults().Clear(route);
    } else {
      peer.faults().Set(route, quintaro::testsupport::Fault::Delay(std::chrono::milliseconds(ms)));
    }
    return Answer::Json(200, R"({"status":"ok"})");
  });
  peer.http().On("GET", "/_control/counts", [&](const RecordedRequest&) {
    nlohmann::json out{{"orders", peer.documents().Size()},
                       {"pending", peer.events().Pending()},
                       {"acked", peer.events().AckedCount()},
                       {"polls", peer.events().Polls()},
                       {"fetches", peer.documents().TotalFetches()},
                       {"complaints", peer.Complaints().size()}};
    return Answer::Json(200, out.dump());
  });

  // Written whole under another name first, so a reader never sees half a port.
  const std::string tmp = port_file + ".tmp";
  std::ofstream(tmp) << peer.http().Port() << "\n";
  std::error_code ec;
  std::filesystem::rename(tmp, port_file, ec);
  if (ec) {
    std::cerr << "fake-ifood-peer: write " << port_file << ": " << ec.message() << "\n";
    return 1;
  }
  std::cout << "fake-ifood-peer listening on " << peer.URL() << std::endl;

  ::signal(SIGINT, onSignal);
  ::signal(SIGTERM, onSignal);
  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer.http().Stop();
  return 0;
}
