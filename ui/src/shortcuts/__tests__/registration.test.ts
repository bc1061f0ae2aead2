import { beforeEach, describe, expect, it } from "vitest";
import { fakeNative } from "../../shell/testing/fakeTransport";
import { DEFAULT_SHORTCUTS, registerShortcuts, SHORTCUTS_KEY, type ShortcutsConfig } from "../bindings";

/** What update_shortcuts receives at start with this stored under "shortcuts" (null: nothing stored). */
function registeredWith(stored: string | null): unknown[] {
  if (stored !== null) localStorage.setItem(SHORTCUTS_KEY, stored);
  const { transport, port } = fakeNative({ update_shortcuts: () => null });
  registerShortcuts(port);
  return transport.argsOf("update_shortcuts").map((args) => args.config);
}

// The native side decodes {bindings: {id: {action, key, enabled}}} and refuses the whole set when a field is missing.
const defaults: ShortcutsConfig = {
  bindings: Object.fromEntries(
    Object.entries(DEFAULT_SHORTCUTS).map(([action, key]) => [action, { action, key, enabled: true }]),
  ),
  customActions: [],
};
// A stored set from before some actions existed: they keep their defaults.
const own = { bindings: { toggle_window: { action: "toggle_window", key: "ctrl+alt+q", enabled: true } } };
const ownOverDefaults: ShortcutsConfig = { ...defaults, bindings: { ...defaults.bindings, ...own.bindings } };

describe("registering the shortcuts at start", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["every default, switched on, while nothing is stored", null, defaults],
    ["a stored set over the defaults", JSON.stringify(own), ownOverDefaults],
    ["the defaults for unreadable JSON", "{not json", defaults],
    ["the defaults for a stored value without bindings", JSON.stringify({ customActions: [] }), defaults],
  ])("registers %s", (_, stored, expected) => {
    expect(registeredWith(stored)).toEqual([expected]);
  });

  it("binds the panel's show and hide to Ctrl+Shift+Space on a fresh install", () => {
    const [config] = registeredWith(null) as ShortcutsConfig[];
    expect(config.bindings.toggle_window).toEqual({ action: "toggle_window", key: "ctrl+shift+space", enabled: true });
  });
});
