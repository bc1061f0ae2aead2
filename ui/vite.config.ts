import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import packageJson from "./package.json";

// The service base URL is a build setting, the same one the native side is built with.
const serviceBaseUrl = process.env.QUILLORA_BACKEND_URL || "https://api.quillora.app/api/v2/companion";

export default defineConfig({
  plugins: [react()],
  define: {
    __SERVICE_BASE_URL__: JSON.stringify(serviceBaseUrl),
    __APP_VERSION__: JSON.stringify(packageJson.version),
  },
  // Relative asset URLs: the bundle is served from the app's own scheme.
  base: "./",
  server: { port: 1420, strictPort: true },
  // Nothing is inlined as a data: URL: the content policy loads fonts only from the app's own origin.
  build: { target: "safari16", sourcemap: false, assetsInlineLimit: 0 },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
