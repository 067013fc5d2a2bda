#pragma once
// Every marketplace the system speaks to, as fakes on 127.0.0.1: one fake peer per platform code
// (iFood, the fourteen Open Delivery platforms, aiqfome, Anota AI, Delivery Direto, Delivery Much),
// each on a port of its own, with control routes beside the platform's own on that port. The
// soak, the idle-polling figure and the end-to-end test drive them the same way, through the
// routes (the `fake-marketplaces` program) or through the methods below (in process).
//
//   FakeMarketplaces fakes;                          // application "cid"/"secret" everywhere
//   for (const auto& [code, url] : fakes.Addresses()) ... configure the platform at url ...
//   auto o = fakes.Offer("DM");                       // the fixture with a fresh id, offered DM's way
//   fakes.SetFault("IF", "poll", Fault::Status(503, 2));
//   fakes.Cancel("DM", o->id);
//
// The control routes, the route names each code takes for faults and the store credentials the
// fakes honour are listed in tests/support/fake_marketplaces_main.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/fake_aiqfome_peer.hpp"
#include "support/fake_dd_peer.hpp"
#include "support/fake_dm_peer.hpp"
#include "support/fake_ifood_peer.hpp"
#include "support/fake_marketplace.hpp"
#include "support/fake_od_peer.hpp"

namespace quintaro::testsupport {

// The header an importer must write for an offered order.
struct OfferedOrder {
  std::string id;
  std::string display_id;
  double total = 0;
  int items = 0;     // order lines
  int payments = 0;  // payment rows
};

class MarketFamily;
struct FamilyOrder;
enum class FamilyChange;

class FakeMarketplaces {
 public:
  struct Options {
    std::string client_id = "cid";
    std::string client_secret = "secret";
    std::int64_t expires_in = 3600;
    std::uint64_t seed = 1;  // varies the order ids (and iFood's documents) from one run to the next
  };
  // What the store accounts must carry to be let in.
  static constexpr std::string_view kStoreUser = "loja";        // aiqfome, Delivery Direto, Delivery Much
  static constexpr std::string_view kStorePassword = "senha";
  static constexpr std::string_view kKeetaAuthCode = "code-1";  // Keeta's store-level code
  static constexpr std::string_view kAnotaAIPageID = "7";
  static constexpr std::string_view kDeliveryMuchCompany = "c1";
  // Anota AI's store token (its claims name the page id above).
  static std::string AnotaAIStoreToken();
  // Where Delivery Much's access tokens carry the store's companies.
  static std::string_view DeliveryMuchClaimsKey();

  FakeMarketplaces();
  explicit FakeMarketplaces(Options opts);
  ~FakeMarketplaces();
  FakeMarketplaces(const FakeMarketplaces&) = delete;
  FakeMarketplaces& operator=(const FakeMarketplaces&) = delete;

  // IF MCAI 99 TD BD CCM QD P10 MC AD DI MP KT CW ZS AF AA DD DM.
  static const std::vector<std::string>& Codes();
  // The lines of the addresses file, in Codes() order: (code, base address), and ("<code>.<name>",
  // address) right after its code for a family that has a second address (Delivery Much's "auth").
  std::vector<std::pair<std::string, std::string>> Addresses() const;
  // Those lines as the file holds them, each ending in "\n".
  std::string AddressesText() const;
  // The base address the code's account is configured with.
  std::string BaseURL(std::string_view code) const;
  // "http://127.0.0.1:PORT": where the code's control routes are.
  std::string ControlURL(std::string_view code) const;

  // ---- orders ---------------------------------------------------------------------------------
  // Offers an order the family's way (an event, a listing, ...). Without a document the family's
  // fixture is used with the id given (or a fresh one) and a creation time of now; a document given
  // must hold its own id (and `id`, when given, must be that one). Errors: an unknown code, an id
  // already offered, a document the family's parser refuses.
  core::Result<OfferedOrder> Offer(std::string_view code, std::string_view id = "", std::string_view document = "");
  // The platform cancels the order its way.
  core::Result<void> Cancel(std::string_view code, std::string_view id);
  // The order's arrival offered again (its event again, or listed once more).
  core::Result<void> Redeliver(std::string_view code, std::string_view id);
  // The platform moves the order on by itself, to a state in the family's words: the event code for
  // iFood and Open Delivery ("CONCLUDED", ...; Amo Delivery: its listed status), the check code for
  // Anota AI ("3"), the status for Delivery Direto ("DONE"), for Delivery Much "CLOSED" (its status)
  // or a stage ("DELIVERED"). aiqfome has none. Listings follow the actions received on their own:
  // aiqfome's unread list drops an order marked read, Anota AI's check follows accept/ready/finalize,
  // Delivery Direto's status the last one set, Delivery Much's stage accept and ready.
  core::Result<void> Advance(std::string_view code, std::string_view id, std::string_view to);
  // Offers an order whose document the family's parser cannot read; returns its id.
  core::Result<std::string> OfferMalformed(std::string_view code, std::string_view id = "");

  // ---- faults ---------------------------------------------------------------------------------
  // Route names this code takes (its own names, then the common ones it maps onto them).
  std::vector<std::string> Routes(std::string_view code) const;
  // Replaces the faults of the route(s) the name stands for.
  core::Result<void> SetFault(std::string_view code, std::string_view route, Fault fault);
  core::Result<void> ClearFault(std::string_view code, std::string_view route);

  // ---- what was received ----------------------------------------------------------------------
  // [{"seq","method","path","query","route","body"}] of the platform calls (control calls left
  // out) with seq > since, in arrival order; seq counts from 1 per code.
  core::Result<nlohmann::json> Calls(std::string_view code, std::uint64_t since = 0) const;
  // {"requests","polls","fetches","acked","actions","grants","complaints","orders","pending"}.
  core::Result<nlohmann::json> Counts(std::string_view code) const;
  // [{"id","state":"offered"|"cancelled"|"malformed","actions":[...]}] in offering order.
  core::Result<nlohmann::json> Orders(std::string_view code) const;

  // The peers themselves, for checks the routes do not offer.
  FakeIFoodPeer& IFood();
  FakeODPeer& OD(std::string_view code);
  FakeAiqFomePeer& AiqFome();
  FakeAAPeer& AnotaAI();
  FakeDDPeer& DeliveryDireto();
  FakeDMPeer& DeliveryMuch();

  // Stops every listener; also run by the destructor.
  void Stop();

 private:
  struct Slot;
  Slot* Find(std::string_view code) const;
  void InstallControl(Slot& s);
  // Edits a live order of the code and shows the change; the order stays as it was when the family
  // cannot show it.
  core::Result<void> ChangeOrder(std::string_view code, std::string_view id, FamilyChange change,
                                 const std::function<void(FamilyOrder&)>& edit);

  Options opts_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace quintaro::testsupport
