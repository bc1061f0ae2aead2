// The settings: the store every window keeps in local storage and applies on the native side,
// and the settings pages and sections built on it.
export { OverlaySettings, TranscriptionLanguageSelect, WindowSettings } from "./AppearanceSettings";
export { AudioPage } from "./AudioPage";
export { HelpSection } from "./HelpSection";
export { PrivacySection } from "./PrivacySection";
export {
  type AudioDevices,
  type Customizable,
  DEFAULT_SYSTEM_PROMPT,
  type ScreenshotConfiguration,
  SettingsProvider,
  type SettingsState,
  useSettings,
} from "./SettingsProvider";
