/*
 * Exposes boolean settings over HTTP through one shared pair of handlers. MountSwitches binds each
 * store's getter and setter into a Switch holding two std::function values, and Mount registers a
 * GET and a PUT that share it. The store pointer is tested once, at mounting; from then on an
 * empty function is how a handler knows that there is no store. A PUT decodes the body, passes the
 * value to the store if there is one, and answers with the requested value instead of reading it
 * back.
 */
#include "adapters/httpapi/switch_routes.hpp"

#include <functional>

#include "adapters/httpapi/body.hpp"
#include "adapters/httpapi/route_util.hpp"
#include "adapters/httpapi/write_json.hpp"

namespace quintaro::httpapi {

namespace {

using DepsPtr = std::shared_ptr<const Deps>;

struct SwitchSpec {
  // The views must point at text that outlives the routes, as the string literals in MountSwitches
  // do; a view of a temporary string would dangle once mounting ends.
  std::string_view path;
  bool fallback;  // GET's answer without a store, the Setup.ini default
  std::string_view persist_fail_msg;
  std::string_view persist_fail_code;
};

// One switch as the two handlers see it; read/write are empty without a store.
struct Switch {
  SwitchSpec spec;
  std::function<bool()> read;
  std::function<core::Result<void>(bool)> write;
};

// The store's two operations, or nothing when the store is absent.
template <class Store>
Switch Bind(SwitchSpec spec, const std::shared_ptr<Store>& store, bool (Store::*get)() const,
            core::Result<void> (Store::*set)(bool)) {
  Switch s{spec, {}, {}};
  if (!store) return s;
  // The lambda holds its own shared_ptr copy, so the store lives as long as the handlers that call
  // it.
  s.read = [store, get] { return ((*store).*get)(); };
  s.write = [store, set](bool v) { return ((*store).*set)(v); };
  return s;
}

Handler Get(std::shared_ptr<const Switch> s) {
  return [s](ResponseWriter& w, Request&) {
    writeJSON(w, 200, core::Json{{"enabled", s->read ? s->read() : s->spec.fallback}});
  };
}

Handler Put(std::shared_ptr<const Switch> s) {
  return [s](ResponseWriter& w, Request& r) {
    // Decoding comes first, so a rejected body leaves before the store is touched.
    auto enabled = DecodeEnabled(r.body);
    if (!enabled) return writeError(w, 400, "JSON inválido");
    // The value holds in memory even when the file cannot be written; the answer says what was asked.
    if (s->write) {
      if (auto saved = s->write(*enabled); !saved) {
        RouteLog(r).Warn(s->spec.persist_fail_msg, {{"err", saved.error()}, {"code", std::string(s->spec.persist_fail_code)}});
      }
    }
    writeJSON(w, 200, core::Json{{"enabled", *enabled}});
  };
}

void Mount(RouteGroup& v1, Switch s) {
  auto shared = std::make_shared<const Switch>(std::move(s));
  // The path is read through shared because s has already been moved from.
  v1.Handle("GET", shared->spec.path, Get(shared));
  v1.Handle("PUT", shared->spec.path, Put(shared));
}

}  // namespace

void MountSwitches(RouteGroup& v1, const DepsPtr& d) {
  Mount(v1, Bind({"/settings/auto-accept", true, "aceite automático não persistido", "AUTO_ACCEPT_PERSIST_FAIL"},
                 d->AutoAccept, &AutoAcceptStore::GetAutoAccept, &AutoAcceptStore::SetAutoAccept));
  Mount(v1, Bind({"/settings/alarm-sound", true, "alarme sonoro não persistido", "ALARM_SOUND_PERSIST_FAIL"},
                 d->AlarmSound, &AlarmSoundStore::GetAlarmSound, &AlarmSoundStore::SetAlarmSound));
  Mount(v1, Bind({"/settings/scheduling-routing", false, "roteamento de agendados não persistido",
                  "SCHED_ROUTING_PERSIST_FAIL"},
                 d->SchedRouting, &SchedulingRoutingStore::RotearAgendamento,
                 &SchedulingRoutingStore::SetRotearAgendamento));
  Mount(v1, Bind({"/settings/customer-order-count", false, "quantidade de pedidos do cliente não persistida",
                  "ORDER_COUNT_PERSIST_FAIL"},
                 d->OrderCount, &CustomerOrderCountStore::ExibirPedidosNaLoja,
                 &CustomerOrderCountStore::SetExibirPedidosNaLoja));
}

}  // namespace quintaro::httpapi
