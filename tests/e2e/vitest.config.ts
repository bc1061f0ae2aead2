import { defineConfig } from "vitest/config";

// One app, one desktop and one service port at a time. QUILLORA_E2E_SUITE=package
// runs the installed packages' tests instead (scripts/package-test).
export default defineConfig({
  test: {
    include: [process.env.QUILLORA_E2E_SUITE === "package" ? "**/*.package.ts" : "**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    pool: "forks",
  },
});
