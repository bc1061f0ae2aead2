import { defineConfig } from "vitest/config";

// Run from tests/e2e (its packages) by scripts/run-bench, under a private desktop and PulseAudio server.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["road_bench.ts"],
    testTimeout: 600_000,
    hookTimeout: 60_000,
    pool: "forks",
  },
});
