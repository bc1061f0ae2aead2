// The keyboard shortcuts: the stored set, its defaults and rules, their registration with the native side,
// and the settings page (/shortcuts).
export {
  DEFAULT_SHORTCUTS,
  formatShortcut,
  registerShortcuts,
  SHORTCUTS_KEY,
  shortcutFor,
  type ShortcutsConfig,
} from "./bindings";
export { ShortcutsPage } from "./ShortcutsPage";
