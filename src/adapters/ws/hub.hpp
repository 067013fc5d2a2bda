#pragma once
// The WebSocket hub: the set of connected interface clients and the fan-out of every message to
// all of them. Producers never wait: a full queue loses the message (or the slow client).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>

#include "adapters/ws/client.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "ports/broadcaster.hpp"

namespace quintaro::ws {

inline constexpr std::size_t kBroadcastQueue = 64;

class Hub : public ports::Broadcaster, public std::enable_shared_from_this<Hub> {
 public:
  Hub();

  // The hub task: takes registrations, removals and messages one at a time until `ctx` ends
  // (start-up runs it under a context that never ends).
  void Run(const core::Context& ctx = core::Context::Background());

  // Encodes the value once and queues it for every client without waiting.
  void BroadcastJSON(const core::Json& value) override;
  // The same for bytes already encoded.
  void Broadcast(std::string encoded);

  // Hand a client to the hub task, or take it back; both wait until the hub task took it
  // (or until `ctx` ends, which gives false).
  bool Register(std::shared_ptr<Client> c, const core::Context& ctx = core::Context::Background());
  bool Unregister(std::shared_ptr<Client> c, const core::Context& ctx = core::Context::Background());

  std::size_t ClientCount() const;

 private:
  struct Handoff {
    std::shared_ptr<Client> client;
    bool taken = false;
  };
  bool HandOff(std::deque<std::shared_ptr<Handoff>>& q, std::shared_ptr<Client> c, const core::Context& ctx);
  void AddClient(const std::shared_ptr<Client>& c);
  void RemoveClient(const std::shared_ptr<Client>& c);
  void FanOut(const Message& m);

  mutable std::shared_mutex mu_;  // the client set
  std::set<std::shared_ptr<Client>> clients_;

  std::mutex qmu_;  // the three queues
  std::condition_variable qcv_;
  std::condition_variable taken_cv_;
  std::deque<std::shared_ptr<Handoff>> register_;
  std::deque<std::shared_ptr<Handoff>> unregister_;
  std::deque<Message> broadcast_;
  std::minstd_rand rng_;
};

std::shared_ptr<Hub> NewHub();

}  // namespace quintaro::ws
