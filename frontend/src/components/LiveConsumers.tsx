// What each WebSocket message does: a new order sounds and refreshes the orders, "update" asks the update
// watcher at once, a heartbeat does nothing, anything else refreshes the orders.
import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { effectOf } from "../lib/live";
import { queryKeys } from "../lib/queryKeys";
import { useLive } from "./LiveChannel";
import { useSound } from "./Settings";
import { useUpdate } from "./UpdateWatcher";

export function LiveConsumers() {
  const { subscribe } = useLive();
  const qc = useQueryClient();
  const { playIfQuiet } = useSound();
  const { fetchNow } = useUpdate();

  useEffect(() => {
    const refreshOrders = () => {
      void qc.invalidateQueries({ queryKey: queryKeys.orderLists });
      void qc.invalidateQueries({ queryKey: queryKeys.pendingBadge });
    };
    return subscribe((m) => {
      switch (effectOf(m)) {
        case "sound-and-refresh":
          playIfQuiet();
          refreshOrders();
          break;
        case "update":
          fetchNow();
          break;
        case "refresh":
          refreshOrders();
          break;
        case "none":
          break;
      }
    });
  }, [subscribe, qc, playIfQuiet, fetchNow]);
  return null;
}
