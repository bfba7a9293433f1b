/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The application's version has one home, config/app.json, which the native build reads too.
const appConfig = JSON.parse(readFileSync(new URL("../config/app.json", import.meta.url), "utf8"));

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __APP_VERSION__: JSON.stringify(appConfig.version),
  },
  // The native window loads the page from a fixed loopback address while developing.
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // Images stay files under /assets/ instead of being inlined into the script.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    unstubEnvs: true,
    unstubGlobals: true,
    // The whole suite runs beside native builds in CI; the first render of a file can be slow.
    testTimeout: 30000,
  },
});
