// The screen of each navigation entry. Orders and tables stay mounted (their lists, filters and selection
// survive a change of screen); the others mount afresh each time they are opened.
import type { ComponentType } from "react";
import type { ScreenId } from "../lib/nav";
import { OrdersScreen } from "./OrdersScreen";
import { Placeholder } from "./Placeholder";
import { TablesScreen } from "./TablesScreen";

export const kScreenComponents: Record<ScreenId, ComponentType> = {
  orders: OrdersScreen,
  tables: TablesScreen,
  platforms: () => <Placeholder title="Plataformas" />,
  settings: () => <Placeholder title="Configurações" />,
  admin: () => <Placeholder title="Administrativo" />,
};

export const kKeptScreens: ScreenId[] = ["orders", "tables"];
