import { defineConfig } from "vite";

// The bridge the program injects into its pages at document start (see
// ui/src/bridge.ts): one classic script, built after the page into the same
// dist/ under a fixed name, which the program embeds as it is.
export default defineConfig({
  root: "ui",
  publicDir: false,
  cacheDir: "../node_modules/.vite",
  build: {
    outDir: "../dist",
    // The page's build, run just before, wrote the rest of dist/.
    emptyOutDir: false,
    lib: {
      entry: "src/bridge-entry.ts",
      formats: ["iife"],
      // Required for this format; the script exports nothing, so no global of this name is made.
      name: "perivoBridgeScript",
      fileName: () => "bridge.js",
    },
  },
});
