// The fake iFood merchant API as a program of its own, for scripts that run the built program against
// it (soak runs, manual tries). It listens on 127.0.0.1, writes its base URL to the port file once it
// answers, and serves until SIGINT or SIGTERM.
//
//   fake_ifood_peer PORT_FILE [--batch N]
//
// Control routes beside the iFood ones (no token needed):
//   POST /_control/orders?n=N&seed=S  queue N generated orders (PLACED events); answers one line per
//                                     order: id, display id, lines and payments the parser makes of it
//   POST /_control/tokens             issue an access and a refresh token, as if granted earlier
//   GET  /_control/stats              {"pending","polls","acked","fetches","orders"} as JSON
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fake_ifood_peer.hpp"
#include "support/ifood_orders.hpp"

namespace ts = quintaro::testsupport;

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

// The value of `key` in a query string, or `fallback`.
long long queryInt(const std::string& query, std::string_view key, long long fallback) {
  std::string needle = std::string(key) + "=";
  std::size_t at = 0;
  while (at < query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string_view part(query.data() + at, end - at);
    if (part.starts_with(needle)) {
      try {
        return std::stoll(std::string(part.substr(needle.size())));
      } catch (...) {
        return fallback;
      }
    }
    at = end + 1;
  }
  return fallback;
}

bool writePortFile(const std::filesystem::path& file, const std::string& url) {
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << url << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);  // whole or absent: a script polling the file never reads half
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_ifood_peer PORT_FILE [--batch N]\n");
    return 2;
  }
  std::filesystem::path port_file = argv[1];
  std::size_t batch = 0;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--batch") batch = std::strtoul(argv[i + 1], nullptr, 10);
  }

  ts::FakeIFoodPeer peer;
  peer.events().SetBatchSize(batch);
  std::mutex gen_mu;
  std::size_t orders = 0;

  peer.http().On("POST", "/_control/tokens", [&](const ts::RecordedRequest&) {
    auto [access, refresh] = peer.IssueTokens();
    return ts::Answer::Json(200, nlohmann::json{{"access_token", access}, {"refresh_token", refresh}}.dump());
  });
  peer.http().OnPrefix("POST", "/_control/orders", [&](const ts::RecordedRequest& r) {
    long long n = queryInt(r.Query(), "n", 1);
    long long seed = queryInt(r.Query(), "seed", 1);
    if (n < 0 || n > 1'000'000) return ts::Answer::Text(400, "n out of range\n");
    std::lock_guard lk(gen_mu);
    ts::IFoodOrderGenerator gen({.seed = static_cast<std::uint64_t>(seed)});
    std::string out;
    for (long long i = 0; i < n; ++i) {
      auto o = gen.Next();
      peer.AddOrder(o.id, o.json);
      out += fmt::format("{} {} {} {}\n", o.id, o.display_id, o.item_count, o.payment_count);
    }
    orders += static_cast<std::size_t>(n);
    return ts::Answer::Text(200, std::move(out));
  });
  peer.http().On("GET", "/_control/stats", [&](const ts::RecordedRequest&) {
    std::lock_guard lk(gen_mu);
    nlohmann::json j{{"pending", peer.events().Pending()},
                     {"polls", peer.events().Polls()},
                     {"acked", peer.events().AckedCount()},
                     {"fetches", peer.documents().TotalFetches()},
                     {"orders", orders}};
    return ts::Answer::Json(200, j.dump());
  });

  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (!writePortFile(port_file, peer.URL())) {
    std::fprintf(stderr, "fake_ifood_peer: cannot write %s\n", port_file.c_str());
    return 1;
  }
  std::printf("fake_ifood_peer: %s\n", peer.URL().c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
