// Keys of the query cache. "order" is the prefix of every order key, so invalidating it refreshes them all.

export const queryKeys = {
  orders: ["order"] as const,
  orderLists: ["order", "list"] as const,
  orderList: (filter: string) => ["order", "list", filter] as const,
  pendingBadge: ["order", "pending-badge"] as const,
  orderDetail: (cod: number | string) => ["order", "detail", String(cod)] as const,
  autoAccept: ["settings", "auto-accept"] as const,
  alarmSound: ["settings", "alarm-sound"] as const,
};
