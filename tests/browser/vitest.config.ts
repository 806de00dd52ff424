import { defineConfig } from "vitest/config";

// The page in headless Chromium, served from the build in dist/. One file at a
// time, so one Chromium at a time: each file starts its own, and a small CI
// machine under load has no core to spare for a second.
export default defineConfig({
  // Beside the packages at the repository root, never inside the test folder.
  cacheDir: "../../node_modules/.vite-browser",
  test: {
    root: "tests/browser",
    include: ["*.test.ts"],
    environment: "node",
    fileParallelism: false,
    maxWorkers: 1,
    // Generous: a busy two-core machine slows Chromium down many times over.
    // Every wait inside a test gives up well before this (see harness.ts), so
    // a failure names the state that never came.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000, interval: 50 } },
  },
});
