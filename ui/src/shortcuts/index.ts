// The keyboard shortcuts: the stored set, its defaults, and their registration with the native side.
export { DEFAULT_SHORTCUTS, formatShortcut, registerStoredShortcuts, SHORTCUTS_KEY, shortcutFor } from "./bindings";
