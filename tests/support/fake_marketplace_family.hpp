#pragma once
// What FakeMarketplaces asks of each family: its peer, its fixture, how an order is offered,
// cancelled and offered again its way, the names of its routes and its counters. One subclass per
// family (fake_marketplace_families.cpp); the orders and the calls log are kept by FakeMarketplaces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "domain/parsed_order.hpp"
#include "support/fake_aa_peer.hpp"
#include "support/fake_aiqfome_peer.hpp"
#include "support/fake_dd_peer.hpp"
#include "support/fake_dm_peer.hpp"
#include "support/fake_http_peer.hpp"
#include "support/fake_ifood_peer.hpp"
#include "support/fake_marketplace.hpp"
#include "support/fake_od_peer.hpp"

namespace quintaro::testsupport {

struct FamilyOrder {
  std::string id;
  std::string doc;       // as offered; the unreadable text of a malformed one
  std::string state;     // "offered", "cancelled", "malformed"
  int listings = 1;      // how many times it has arrived (a redelivery adds one)
  std::string advanced;  // the state the platform moved it to by itself, in the family's words
  int final_polls = 0;   // polls that showed it in a final state
  bool gone = false;     // no longer listed: final long enough
};

// How many polls a listing shows an order that reached a final state (cancelled, concluded) before it
// drops out of the listing, as the platforms list only live orders.
inline constexpr int kFinalPollsShown = 10;

enum class FamilyChange { kOffered, kCancelled, kRedelivered, kAdvanced };

// An order action the platform received: (order id, action).
using ActionSeen = std::pair<std::string, std::string>;

class MarketFamily {
 public:
  struct Credentials {
    std::string client_id;
    std::string client_secret;
    std::int64_t expires_in = 3600;
    std::uint64_t seed = 1;
  };

  explicit MarketFamily(std::string code) : code_(std::move(code)) {}
  virtual ~MarketFamily() = default;
  MarketFamily(const MarketFamily&) = delete;
  MarketFamily& operator=(const MarketFamily&) = delete;

  const std::string& Code() const { return code_; }

  // (code or "<code>.<name>", address) lines.
  virtual std::vector<std::pair<std::string, std::string>> Addresses() const = 0;
  // Its listeners; the first carries the control routes.
  virtual std::vector<FakeHttpPeer*> Listeners() = 0;
  virtual FaultRules& Faults() = 0;

  // The family's own route names, and the name of one call on listener `listener` ("" when it is
  // none of the platform's routes).
  virtual std::vector<std::string> OwnRoutes() const = 0;
  virtual std::string RouteOf(const RecordedRequest& r, std::size_t listener) const = 0;
  // The common names ("token", "poll", "list", "fetch", "ack", "action") it maps onto its own.
  virtual std::vector<std::pair<std::string, std::vector<std::string>>> Aliases() const = 0;
  // Which of its routes count as polls, and as document fetches.
  virtual bool IsPoll(std::string_view route) const = 0;
  virtual bool IsFetch(std::string_view route) const = 0;

  virtual std::string FreshID(std::uint64_t n) const = 0;
  // The fixture with this id and a creation time of now.
  virtual std::string FixtureDocument(std::string_view id) = 0;
  // A document with this id that the family's parser refuses but its listing can carry.
  virtual std::string MalformedDocument(std::string_view id) const = 0;
  // The order id a document carries; "" when none.
  virtual std::string IDOf(std::string_view doc) const = 0;
  virtual core::Result<domain::ParsedOrder> Parse(std::string_view doc) const = 0;

  // Shows a change to the client the family's way; `all` is every order offered so far, `o` among them.
  // kAdvanced: `o.advanced` is the state to show; an error when the family has no such state.
  virtual core::Result<void> Apply(FamilyChange change, FamilyOrder& o, std::vector<FamilyOrder>& all) = 0;
  // Called as a poll arrives, before it is answered: a listing shows the orders as the platform has
  // them now, after the actions it received (an event feed needs nothing).
  virtual void Refresh(std::vector<FamilyOrder>&) {}

  // {"acked","actions","grants","complaints"} and, for a family with an event queue, "pending".
  virtual nlohmann::json Counters() const = 0;
  virtual std::vector<ActionSeen> Actions() const = 0;

  // The family's peer, for the one accessor that matches it (nullptr from the others).
  virtual FakeIFoodPeer* IFoodPeer() { return nullptr; }
  virtual FakeODPeer* ODPeer() { return nullptr; }
  virtual FakeAiqFomePeer* AiqFomePeer() { return nullptr; }
  virtual FakeAAPeer* AAPeer() { return nullptr; }
  virtual FakeDDPeer* DDPeer() { return nullptr; }
  virtual FakeDMPeer* DMPeer() { return nullptr; }

 private:
  std::string code_;
};

// "2026-12-18T09:30:00Z": now, in a form every family reads whatever the zone.
std::string NowRFC3339();
// The bytes of tests/fixtures/<name>, read once.
const std::string& FixtureText(const std::string& name);
// A fixture document with some members replaced (a path of object keys to each), in its own key order.
std::string WithMembers(std::string_view doc,
                        const std::vector<std::pair<std::vector<std::string>, nlohmann::ordered_json>>& set);
// The actions a peer recorded, as (order id, action); an id sent as a JSON string loses its quotes.
std::vector<ActionSeen> SeenActions(const std::vector<FakeActions::Call>& calls);
// The text of a JSON member (a string as it is, a number written out); "" when absent or the text is no JSON.
std::string MemberText(std::string_view doc, const std::vector<std::string>& path);

std::unique_ptr<MarketFamily> MakeIFoodFamily(const MarketFamily::Credentials& c);
std::unique_ptr<MarketFamily> MakeODFamily(std::string_view code, const MarketFamily::Credentials& c);
std::unique_ptr<MarketFamily> MakeAiqFomeFamily(const MarketFamily::Credentials& c);
std::unique_ptr<MarketFamily> MakeAnotaAIFamily(const MarketFamily::Credentials& c);
std::unique_ptr<MarketFamily> MakeDeliveryDiretoFamily(const MarketFamily::Credentials& c);
std::unique_ptr<MarketFamily> MakeDeliveryMuchFamily(const MarketFamily::Credentials& c);

}  // namespace quintaro::testsupport
