// The settings store: what every window keeps in local storage and applies on the native side.
export {
  type AudioDevices,
  type Customizable,
  DEFAULT_SYSTEM_PROMPT,
  type ScreenshotConfiguration,
  SettingsProvider,
  type SettingsState,
  useSettings,
} from "./SettingsProvider";
