// What the frame offers the screens beyond the query cache and the connection phase: the header's search
// text and the badges the orders screen feeds.
import { createContext, useContext, useMemo, useState, type ReactNode } from "react";
import { useQuery, type QueryKey, type UseQueryOptions } from "@tanstack/react-query";
import { useConnection } from "./ConnectionMonitor";

export interface Badges {
  orders: number;
  tables: number;
}

interface ShellValue {
  search: string;
  setSearch: (s: string) => void;
  badges: Badges;
  setBadges: (b: Badges) => void;
}

const ShellContext = createContext<ShellValue | null>(null);

export function useShell(): ShellValue {
  const v = useContext(ShellContext);
  if (!v) throw new Error("useShell outside ShellProvider");
  return v;
}

export function ShellProvider({ children }: { children: ReactNode }) {
  const [search, setSearch] = useState("");
  const [badges, setBadges] = useState<Badges>({ orders: 0, tables: 0 });
  const value = useMemo(() => ({ search, setSearch, badges, setBadges }), [search, badges]);
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

// A screen's query: it runs only while the connection phase is "ready".
export function useReadyQuery<T, K extends QueryKey>(options: UseQueryOptions<T, Error, T, K>) {
  const { state } = useConnection();
  return useQuery({ ...options, enabled: state.phase === "ready" && (options.enabled ?? true) });
}
