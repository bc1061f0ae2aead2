// The keyboard shortcuts as stored under "shortcuts" and how they read on screen.
import type { NativePort } from "../shell/bridge";
import { readJson } from "../shell/storage";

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

type Binding = { key?: unknown; enabled?: unknown };

type StoredConfig = { bindings: Record<string, Binding>; customActions: unknown[] };

/** The key an action is bound to now, or null when its shortcut is switched off. */
export function shortcutFor(action: string): string | null {
  const binding = readJson<StoredConfig>(SHORTCUTS_KEY)?.bindings?.[action];
  if (!binding) return DEFAULT_SHORTCUTS[action] ?? null;
  if (binding.enabled === false) return null;
  return typeof binding.key === "string" ? binding.key : (DEFAULT_SHORTCUTS[action] ?? null);
}

/** "ctrl+shift+space" reads "Ctrl+Shift+Space". */
export function formatShortcut(key: string): string {
  return key
    .split("+")
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join("+");
}

/** Hands the stored shortcuts to the native side, which registers them system-wide. */
export function registerStoredShortcuts(port: NativePort): void {
  const config = readJson<StoredConfig>(SHORTCUTS_KEY);
  if (config)
    port.invoke("update_shortcuts", { config }).catch((error) => console.error("Failed to register shortcuts:", error));
}
