// The keyboard shortcuts: the stored set, its defaults, and their registration with the native side.
export {
  DEFAULT_SHORTCUTS,
  formatShortcut,
  registerShortcuts,
  SHORTCUTS_KEY,
  shortcutFor,
  type ShortcutsConfig,
} from "./bindings";
