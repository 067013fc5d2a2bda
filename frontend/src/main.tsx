import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { Toaster } from "sonner";
import "@fontsource/inter/latin-300.css";
import "@fontsource/inter/latin-ext-300.css";
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-ext-400.css";
import "@fontsource/inter/latin-500.css";
import "@fontsource/inter/latin-ext-500.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/inter/latin-ext-600.css";
import "@fontsource/inter/latin-700.css";
import "@fontsource/inter/latin-ext-700.css";
import "@fontsource/outfit/latin-400.css";
import "@fontsource/outfit/latin-ext-400.css";
import "@fontsource/outfit/latin-600.css";
import "@fontsource/outfit/latin-ext-600.css";
import "@fontsource/outfit/latin-700.css";
import "@fontsource/outfit/latin-ext-700.css";
import "@fontsource/jetbrains-mono/latin-400.css";
import "@fontsource/jetbrains-mono/latin-ext-400.css";
import "@fontsource/jetbrains-mono/latin-500.css";
import "@fontsource/jetbrains-mono/latin-ext-500.css";
import "./index.css";
import { App } from "./App";
import { adoptKeyFromLocation } from "./lib/apiKey";
import { ConnectionMonitorProvider } from "./components/ConnectionMonitor";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { LiveChannelProvider } from "./components/LiveChannel";
import { SettingsProvider } from "./components/Settings";
import { ShellProvider } from "./components/ShellContext";
import { UpdateProvider } from "./components/UpdateWatcher";
import { OrdersProvider } from "./orders/OrdersState";

// Before anything renders: the key leaves the address bar at once.
adoptKeyFromLocation();
// The printed address pasted into a tab that is already open changes only its fragment, which loads
// nothing: start again with the key it brought.
window.addEventListener("hashchange", () => {
  if (adoptKeyFromLocation()) window.location.reload();
});

const queryClient = new QueryClient({
  defaultOptions: { queries: { staleTime: 30_000, retry: 1 } },
});

document.addEventListener("contextmenu", (e) => e.preventDefault());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>
      <QueryClientProvider client={queryClient}>
        <ConnectionMonitorProvider>
          <SettingsProvider>
            <UpdateProvider>
              <LiveChannelProvider>
                <ShellProvider>
                  <OrdersProvider>
                    <App />
                    <Toaster position="top-center" richColors />
                  </OrdersProvider>
                </ShellProvider>
              </LiveChannelProvider>
            </UpdateProvider>
          </SettingsProvider>
        </ConnectionMonitorProvider>
      </QueryClientProvider>
    </ErrorBoundary>
  </StrictMode>,
);
