// Every marketplace as fakes in one program, for scripts (the soak, the idle-polling figure) and
// manual trials: FakeMarketplaces on 127.0.0.1, one port per platform code. It writes the addresses
// file whole (a temporary file renamed over it) and runs until SIGINT or SIGTERM.
//
//   fake-marketplaces --urls-file PATH [--client-id cid] [--client-secret secret]
//                     [--expires-in 3600] [--seed 1]
//
// The file: one line "<code> <base address>" per code in the order IF MCAI 99 TD BD CCM QD P10 MC
// AD DI MP KT CW ZS AF AA DD DM, and "DM.auth <address>" (Delivery Much's authorisation server)
// right after DM's. Every platform takes the client id and secret given. Store credentials: aiqfome,
// Delivery Direto and Delivery Much sign in as "loja"/"senha"; Keeta's store-level code is "code-1";
// Anota AI's store token names page id "7"; Delivery Much's tokens carry company "c1" under
// "https://web.deliverymuch.test/user_claims".
//
// Control routes on every code's port (the address's scheme, host and port; JSON answers, 400 with
// {"error": ...} on bad input):
//   POST /_control/orders[?id=ID]   body: a document in the family's format, or empty for the
//                                   family's fixture with a fresh id (or ID) created now; offers it
//                                   the family's way; answers {"id","display_id","total","items","payments"}
//   GET  /_control/orders           [{"id","state":"offered"|"cancelled"|"malformed","actions":[...]}]
//   POST /_control/cancel?id=ID     the platform cancels the order its way
//   POST /_control/redeliver?id=ID  the order's arrival offered again (its event again, listed once more)
//   POST /_control/advance?id=ID&to=STATE
//                                   the platform moves the order on by itself (FakeMarketplaces::Advance:
//                                   an event code for IF and Open Delivery, the check code for AA, the
//                                   status for DD, "CLOSED" or a stage for DM)
//   POST /_control/malformed[?id=ID]  an order whose document the parser refuses; answers {"id"}
//   POST /_control/fault?route=R&mode=status|drop|delay|clear[&value=N][&count=K]
//                                   the next K calls on route R (K absent or 0: until cleared) answer
//                                   status N / have their connection dropped / wait N ms first
//   GET  /_control/calls[?since=SEQ]  [{"seq","method","path","query","route","body"}] platform calls
//   GET  /_control/counts           {"requests","polls","fetches","acked","actions","grants",
//                                   "complaints","orders","pending"} (DM adds "companies_online"):
//                                   platform calls, those on a poll or list route, document fetches,
//                                   events acknowledged (AF: orders marked read, DM: received), order
//                                   actions, tokens granted, calls the fake refused, orders offered,
//                                   events not yet acknowledged (listing families: orders offered that
//                                   no action has answered yet)
//   GET  /_control/routes           the route names below, for this code
//
// Listings follow the actions the connector sends, as the platforms do: aiqfome's unread list drops an
// order marked read, Anota AI's check code follows accept/ready/finalize, Delivery Direto's status the
// last one set, Delivery Much's stage accept (CONFIRMED) and ready (READY); a cancelled or ended order
// stays listed for 10 polls, then leaves the listing. Event feeds (IF, Open Delivery) keep every event
// until acknowledged.
//
// Route names for faults (a common name in brackets stands for the family's own routes named):
//   IF        token usercode poll fetch ack action              [list = poll]
//   MCAI 99 TD BD CCM QD P10 MC DI MP KT CW ZS
//             token poll fetch ack action onboarding list decrypt
//   AD        token list fetch action onboarding decrypt        [poll = list: its orders are listed]
//   AF        login refresh unread cancelled fetch action       [token = login+refresh,
//                                                                poll, list = unread+cancelled]
//   AA        token list get action                             [poll = list, fetch = get]
//   DD        token orders status                               [poll, list, fetch = orders; action = status]
//   DM        token (on DM.auth) orders action company           [poll, list, fetch = orders]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "support/fake_marketplaces.hpp"

namespace {

using quintaro::testsupport::FakeMarketplaces;

std::atomic<bool> stopping{false};

void onSignal(int) { stopping = true; }

int usage() {
  std::cerr << "usage: fake-marketplaces --urls-file PATH [--client-id ID] [--client-secret S] [--expires-in SECONDS]"
               " [--seed N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string urls_file;
  FakeMarketplaces::Options opts;
  try {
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
      } else if (a == "--seed") {
        opts.seed = std::stoull(v);
      } else {
        return usage();
      }
    }
  } catch (const std::exception&) {
    return usage();
  }
  if (urls_file.empty()) return usage();

  ::signal(SIGINT, onSignal);
  ::signal(SIGTERM, onSignal);
  FakeMarketplaces fakes(opts);
  const std::string listing = fakes.AddressesText();

  // Written whole under another name first, so a reader never sees half a list.
  const std::string tmp = urls_file + ".tmp";
  {
    std::ofstream out(tmp);
    out << listing;
    if (!out.flush()) {
      std::cerr << "fake-marketplaces: write " << tmp << " failed\n";
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, urls_file, ec);
  if (ec) {
    std::cerr << "fake-marketplaces: write " << urls_file << ": " << ec.message() << "\n";
    return 1;
  }
  std::cout << listing << std::flush;

  while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fakes.Stop();
  return 0;
}
