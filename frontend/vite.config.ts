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
  },
});
