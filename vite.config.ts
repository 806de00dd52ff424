/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";

// The program embeds the build output under these exact names (the page names
// the script and the style sheet by absolute path, and the native asset table
// is keyed by them), so the names are fixed instead of content-hashed.
const SCRIPT = "assets/index-BCMo6WQ9.js";
const STYLE = "assets/index-B5uKNcXd.css";
const PAGE = "index.html";

// A chunk or asset under any other name would be left out of the program
// without a word, so such a build fails here instead.
function onlyTheEmbeddedFiles(): Plugin {
  return {
    name: "perivo-only-embedded-files",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const names = Object.keys(bundle).sort();
      const expected = [PAGE, SCRIPT, STYLE].sort();
      if (names.join("\n") !== expected.join("\n")) {
        this.error(`the build must emit exactly ${expected.join(", ")}; it emitted ${names.join(", ")}`);
      }
    },
  };
}

export default defineConfig({
  root: "ui",
  base: "/",
  publicDir: false,
  // Beside the packages at the repository root, not in a node_modules of its own under ui/.
  cacheDir: "../node_modules/.vite",
  plugins: [onlyTheEmbeddedFiles()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // WebKitGTK supports module preloading itself; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT,
        chunkFileNames: SCRIPT,
        assetFileNames: (asset) => (asset.names.some((n) => n.endsWith(".css")) ? STYLE : "assets/[name]-[hash][extname]"),
        // One script: the program embeds a single file under the fixed name.
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    root: "ui",
    environment: "node",
  },
});
