import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The built files are embedded into the program; the build folder passes
// the output folder with --outDir.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 700,
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
    // A safety net, not a wait: a loaded machine (the shared build box)
    // takes seconds to draw a first dialog in jsdom.
    testTimeout: 30_000,
  },
});
