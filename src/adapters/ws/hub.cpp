/*
 * Delivers each broadcast to all registered clients from a single loop. Other threads only add to
 * three queues under qmu_ and signal qcv_; Run takes one item at a time and is alone in changing
 * clients_, which mu_ guards. Registering and unregistering wait until the loop has picked up the
 * request, whereas broadcasts never wait and are dropped when the queue is full.
 */
#include "adapters/ws/hub.hpp"

#include <chrono>
#include <exception>

#include "logging/logger.hpp"

namespace quintaro::ws {

namespace {
logging::Logger Log() { return logging::WithComponent("ws"); }
}  // namespace

Hub::Hub() : rng_(std::random_device{}()) {}

std::shared_ptr<Hub> NewHub() { return std::make_shared<Hub>(); }

void Hub::Run(const core::Context& ctx) {
  for (;;) {
    enum class Pick { kRegister, kUnregister, kBroadcast } pick;
    std::shared_ptr<Handoff> handoff;
    Message msg;
    {
      std::unique_lock lk(qmu_);
      while (register_.empty() && unregister_.empty() && broadcast_.empty()) {
        // Checked only while all three queues are empty, so work already queued is finished before
        // the loop ends.
        if (ctx.Done()) return;
        // The time limit brings the loop back to the context check even if nobody signals.
        qcv_.wait_for(lk, std::chrono::milliseconds(200));
      }
      // When several queues hold something the pick among them is random, so no kind of work
      // can starve the others.
      Pick ready[3];
      int n = 0;
      if (!register_.empty()) ready[n++] = Pick::kRegister;
      if (!unregister_.empty()) ready[n++] = Pick::kUnregister;
      if (!broadcast_.empty()) ready[n++] = Pick::kBroadcast;
      // At least one queue holds something here, so n is 1 to 3; with 3 the draw is 0 to 2.
      pick = ready[n == 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng_)];
      if (pick == Pick::kBroadcast) {
        msg = std::move(broadcast_.front());
        broadcast_.pop_front();
      } else {
        auto& q = pick == Pick::kRegister ? register_ : unregister_;
        handoff = std::move(q.front());
        q.pop_front();
        // Marks the request as picked up, not as carried out: Register can return shortly before
        // the client is in clients_.
        handoff->taken = true;
        taken_cv_.notify_all();
      }
    }
    // Runs after qmu_ is released, so callers can keep queueing during a long fan-out.
    switch (pick) {
      case Pick::kRegister: AddClient(handoff->client); break;
      case Pick::kUnregister: RemoveClient(handoff->client); break;
      case Pick::kBroadcast: FanOut(msg); break;
    }
  }
}

void Hub::AddClient(const std::shared_ptr<Client>& c) {
  {
    std::unique_lock lk(mu_);
    clients_.insert(c);
  }
  Log().Info("cliente WebSocket conectado", {{"id", c->id()}});
}

void Hub::RemoveClient(const std::shared_ptr<Client>& c) {
  bool removed = false;
  {
    std::unique_lock lk(mu_);
    // FanOut may have removed a slow client already; a second removal then neither closes nor logs
    // again.
    if (clients_.erase(c) > 0) {
      c->CloseSend();
      removed = true;
    }
  }
  if (removed) Log().Info("cliente WebSocket desconectado", {{"id", c->id()}});
}

void Hub::FanOut(const Message& m) {
  std::vector<std::string> dropped;
  {
    std::unique_lock lk(mu_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      // The client's wake callback runs inside this call while mu_ is held, so it must not call
      // back into ClientCount.
      if ((*it)->Offer(m)) {
        ++it;
        continue;
      }
      // The id is copied before the erase, which may release the last reference to the client.
      // Logging waits until the lock is gone.
      dropped.push_back((*it)->id());
      (*it)->CloseSend();
      it = clients_.erase(it);
    }
  }
  for (const auto& id : dropped) {
    Log().Warn("broadcast WebSocket descartado: buffer do cliente cheio", {{"id", id}, {"code", "WS_BROADCAST_DROP"}});
  }
}

void Hub::BroadcastJSON(const core::Json& value) {
  std::string encoded;
  try {
    encoded = core::WriteJSON(value);
  } catch (const std::exception& e) {
    Log().Error("falha ao serializar broadcast WebSocket",
                {{"err", std::string(e.what())}, {"code", "WS_BROADCAST_MARSHAL_FAIL"}});
    return;
  }
  Broadcast(std::move(encoded));
}

void Hub::Broadcast(std::string encoded) {
  {
    std::lock_guard lk(qmu_);
    if (broadcast_.size() < kBroadcastQueue) {
      // All clients share this one immutable string, so fanning out copies a pointer and not the
      // text.
      broadcast_.push_back(std::make_shared<const std::string>(std::move(encoded)));
      qcv_.notify_all();
      return;
    }
  }
  Log().Warn("broadcast WebSocket descartado: fila cheia", {{"code", "WS_BROADCAST_DROP"}});
}

bool Hub::HandOff(std::deque<std::shared_ptr<Handoff>>& q, std::shared_ptr<Client> c, const core::Context& ctx) {
  auto h = std::make_shared<Handoff>();
  h->client = std::move(c);
  std::unique_lock lk(qmu_);
  q.push_back(h);
  qcv_.notify_all();
  while (!h->taken) {
    if (ctx.Done()) {
      // The lock is held from the check of taken to this erase, so a false result means the loop
      // never saw the request.
      std::erase(q, h);
      return false;
    }
    taken_cv_.wait_for(lk, std::chrono::milliseconds(200));
  }
  return true;
}

bool Hub::Register(std::shared_ptr<Client> c, const core::Context& ctx) { return HandOff(register_, std::move(c), ctx); }

bool Hub::Unregister(std::shared_ptr<Client> c, const core::Context& ctx) {
  return HandOff(unregister_, std::move(c), ctx);
}

// For callers that cannot wait: it returns at once, and the removal happens when the loop gets to
// it.
void Hub::UnregisterLater(std::shared_ptr<Client> c) {
  auto h = std::make_shared<Handoff>();
  h->client = std::move(c);
  std::lock_guard lk(qmu_);
  unregister_.push_back(std::move(h));
  qcv_.notify_all();
}

std::size_t Hub::ClientCount() const {
  std::shared_lock lk(mu_);
  return clients_.size();
}

}  // namespace quintaro::ws
