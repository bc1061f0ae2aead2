// What makes a key text a usable shortcut, and which bindings clash with each other.
import type { ShortcutBinding } from "./bindings";

const MODIFIERS = new Set(["cmd", "ctrl", "alt", "shift"]);
const NAMED_KEYS = new Set([
  "space",
  "return",
  "enter",
  "tab",
  "backspace",
  "delete",
  "esc",
  "escape",
  "up",
  "down",
  "left",
  "right",
  "backslash",
  "slash",
  "comma",
  "period",
  "minus",
  "equal",
  "plus",
  "bracketleft",
  "bracketright",
  "semicolon",
  "quote",
  "grave",
]);

function isMainKey(part: string): boolean {
  return /^[a-z0-9]$/.test(part) || /^f([1-9]|1[0-2])$/.test(part) || NAMED_KEYS.has(part);
}

/** Why a key text is not a usable shortcut: no modifier at all, or a part that is not a known key. */
export type ShortcutProblem = "missing-modifier" | "unknown-key";

/**
 * Modifiers first and one main key last, as the native hotkey parser reads it: "ctrl+shift+space".
 * Parts are compared case-insensitively.
 */
export function shortcutProblem(key: string): ShortcutProblem | null {
  const parts = key.toLowerCase().split("+");
  const main = parts.pop() ?? "";
  if (parts.length === 0 || !parts.some((part) => MODIFIERS.has(part))) return "missing-modifier";
  if (!parts.every((part) => MODIFIERS.has(part)) || !isMainKey(main)) return "unknown-key";
  return null;
}

export function isValidShortcut(key: string): boolean {
  return shortcutProblem(key) === null;
}

// The same hotkey whatever the letter case or the order of its modifiers.
function sameShortcut(a: string, b: string): boolean {
  const canonical = (key: string) => {
    const parts = key.toLowerCase().split("+");
    const main = parts.pop();
    return [...parts.sort(), main].join("+");
  };
  return canonical(a) === canonical(b);
}

/**
 * For every action, the other enabled actions bound to the same key; an empty key clashes with nothing.
 * Actions without a clash are left out.
 */
export function conflictsOf(bindings: Record<string, ShortcutBinding>): Record<string, string[]> {
  const entries = Object.entries(bindings);
  const conflicts: Record<string, string[]> = {};
  for (const [action, binding] of entries) {
    if (!binding.key) continue;
    const others = entries
      .filter(([other, { key, enabled }]) => other !== action && enabled && sameShortcut(key, binding.key))
      .map(([other]) => other);
    if (others.length > 0) conflicts[action] = others;
  }
  return conflicts;
}

/** What stands in the way of binding an action to a key: the rule it breaks, or the actions it clashes with. */
export type ShortcutCheck = { problem: ShortcutProblem } | { conflicts: string[] } | null;

export function checkShortcut(bindings: Record<string, ShortcutBinding>, action: string, key: string): ShortcutCheck {
  const problem = shortcutProblem(key);
  if (problem) return { problem };
  const conflicts = conflictsOf({ ...bindings, [action]: { action, key, enabled: true } })[action];
  return conflicts ? { conflicts } : null;
}
