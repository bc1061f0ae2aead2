// Lint of the interface: typescript-eslint, the rules of hooks, and the layers.
// Layers, top to bottom: app/ (the composition root) → overlay/ and dashboard/
// (the windows' compositions) → feature folders → shell/. Imports run only
// downward, a folder other than the shell is entered only through its index.ts,
// and the native side only through shell/bridge's index.ts.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const entries = (folder) => readdirSync(join(import.meta.dirname, "src", folder), { withFileTypes: true });
const folders = entries(".")
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const COMPOSITIONS = ["overlay", "dashboard"];
const features = folders.filter((name) => name !== "app" && name !== "shell" && !COMPOSITIONS.includes(name));
const inSrc = (path) => `./src/${path}`;
const everythingBut = (name) => [...folders.filter((other) => other !== name).map(inSrc), inSrc("main.tsx")];
const outsideBridge = [
  ...everythingBut("shell"),
  ...entries("shell")
    .filter((entry) => entry.name !== "bridge")
    .map((entry) => inSrc(`shell/${entry.name}`)),
];

const zones = [
  { target: inSrc("shell"), from: "./src", except: ["./shell"], message: "The shell imports no feature." },
  { target: [...features, ...COMPOSITIONS].map(inSrc), from: inSrc("app"), message: "Only the entry imports app/." },
  {
    target: features.map(inSrc),
    from: COMPOSITIONS.map(inSrc),
    message: "A feature never imports a window's composition.",
  },
  { target: inSrc("overlay"), from: inSrc("dashboard"), message: "The two windows share features, not each other." },
  { target: inSrc("dashboard"), from: inSrc("overlay"), message: "The two windows share features, not each other." },
  ...folders
    .filter((name) => name !== "shell")
    .map((name) => ({
      target: everythingBut(name),
      from: inSrc(name),
      except: ["./index.ts"],
      message: `Reach ${name}/ only through its index.ts.`,
    })),
  {
    target: outsideBridge,
    from: inSrc("shell/bridge"),
    except: ["./index.ts"],
    message: "Reach the native side only through shell/bridge's index.ts.",
  },
];

// The native tables write native.generated.ts; its `args: {}` is their form for "no arguments".
export default defineConfig(
  { ignores: ["dist", "src/shell/bridge/native.generated.ts"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { import: importPlugin, "react-hooks": reactHooks },
    settings: {
      "import/resolver": { typescript: { project: join(import.meta.dirname, "tsconfig.json") } },
    },
    rules: {
      "import/no-restricted-paths": ["error", { basePath: import.meta.dirname, zones }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A variable a closure reads before its one assignment stays a let.
      "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
      // A port's methods are not bound: call them on the port.
      "@typescript-eslint/unbound-method": "error",
    },
  },
);
