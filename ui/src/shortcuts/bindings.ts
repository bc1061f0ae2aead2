// The keyboard shortcuts as stored under "shortcuts", how they read on screen,
// and their registration with the native side.
import type { NativePort } from "../shell/bridge";
import { readJson, writeItem } from "../shell/storage";

export const SHORTCUTS_KEY = "shortcuts";

export const DEFAULT_SHORTCUTS: Record<string, string> = {
  toggle_window: "ctrl+shift+space",
  system_audio: "ctrl+shift+l",
  toggle_pause: "ctrl+shift+p",
  toggle_undetectability: "ctrl+shift+u",
  ask_now: "ctrl+shift+enter",
  show_code: "ctrl+shift+c",
  screen_task: "ctrl+shift+s",
  repeat_screen_task: "ctrl+shift+r",
  show_design: "ctrl+shift+d",
  history_prev: "ctrl+shift+up",
  history_next: "ctrl+shift+down",
  open_settings: "ctrl+comma",
};

/** A binding as update_shortcuts takes it: the action repeats the binding's id, and all three are required. */
export type ShortcutBinding = { action: string; key: string; enabled: boolean };
/** The set as stored and as update_shortcuts takes it; the native side reads only `bindings`. */
export type ShortcutsConfig = { bindings: Record<string, ShortcutBinding>; customActions?: unknown[] };

/** Every default shortcut, switched on, in the order of the defaults. */
export function defaultBindings(): Record<string, ShortcutBinding> {
  return Object.fromEntries(
    Object.entries(DEFAULT_SHORTCUTS).map(([action, key]) => [action, { action, key, enabled: true }]),
  );
}

// What is stored may be anything: each field is checked where it is read.
type StoredConfig = { bindings: Record<string, { key?: unknown; enabled?: unknown } | null | undefined> };

/**
 * Every known action with its stored key and switch, the default for whatever is missing or malformed;
 * stored actions this version does not know are dropped.
 */
export function loadShortcuts(): Record<string, ShortcutBinding> {
  const stored = readJson<StoredConfig>(SHORTCUTS_KEY)?.bindings;
  return Object.fromEntries(
    Object.entries(defaultBindings()).map(([action, fallback]) => {
      const binding = stored && typeof stored === "object" ? stored[action] : undefined;
      const key = typeof binding?.key === "string" ? binding.key : fallback.key;
      return [action, { action, key, enabled: binding?.enabled !== false }];
    }),
  );
}

/** Keeps the set under "shortcuts" for every window and the next start. */
export function storeShortcuts(bindings: Record<string, ShortcutBinding>): void {
  const config: ShortcutsConfig = { bindings, customActions: [] };
  writeItem(SHORTCUTS_KEY, JSON.stringify(config));
}

/** The key an action is bound to now, or null when its shortcut is switched off or unbound. */
export function shortcutFor(action: string): string | null {
  const binding = loadShortcuts()[action];
  return binding?.enabled && binding.key ? binding.key : null;
}

/** "ctrl+shift+space" reads "Ctrl+Shift+Space". */
export function formatShortcut(key: string): string {
  return key
    .split("+")
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join("+");
}

/** Hands the set (the stored bindings over the defaults) to the native side, which registers them system-wide. */
export function registerShortcuts(port: NativePort): void {
  const config: ShortcutsConfig = { bindings: loadShortcuts(), customActions: [] };
  port.invoke("update_shortcuts", { config }).catch((error) => console.error("Failed to register shortcuts:", error));
}
