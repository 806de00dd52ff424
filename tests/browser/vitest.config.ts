import { defineConfig } from "vitest/config";

// The page in headless Chromium, served from the build in dist/. One file at a
// time: each starts its own browser, and the machine is small.
export default defineConfig({
  // Beside the packages at the repository root, never inside the test folder.
  cacheDir: "../../node_modules/.vite-browser",
  test: {
    root: "tests/browser",
    include: ["*.test.ts"],
    environment: "node",
    fileParallelism: false,
    // Generous: a busy machine runs the page's clock through a minute slowly.
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
