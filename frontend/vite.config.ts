import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: process.env.QUINTARO_DIST_DIR || "dist",
    emptyOutDir: true,
    assetsDir: "static",
    // Fonts are small enough to ship as files next to the bundle; nothing is fetched from the network.
    assetsInlineLimit: 0,
  },
  test: {
    include: ["src/**/*.test.ts"],
    // The tests' own zone, whatever the caller's: times are shown in the restaurant's local time.
    env: { TZ: process.env.QUINTARO_TEST_TZ || "America/Sao_Paulo" },
  },
});
