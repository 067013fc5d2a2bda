// The screen of each navigation entry. Orders and tables stay mounted (their lists, filters and selection
// survive a change of screen); the others mount afresh each time they are opened.
import type { ComponentType } from "react";
import type { ScreenId } from "../lib/nav";
import { AdminScreen } from "./AdminScreen";
import { OrdersScreen } from "./OrdersScreen";
import { PlatformsScreen } from "./PlatformsScreen";
import { SettingsScreen } from "./SettingsScreen";
import { TablesScreen } from "./TablesScreen";

export const kScreenComponents: Record<ScreenId, ComponentType> = {
  orders: OrdersScreen,
  tables: TablesScreen,
  platforms: PlatformsScreen,
  settings: SettingsScreen,
  admin: AdminScreen,
};

export const kKeptScreens: ScreenId[] = ["orders", "tables"];
