// The settings store: what every window keeps in local storage and applies on the native side.
export {
  type AudioDevices,
  type Customizable,
  type ScreenshotConfiguration,
  SettingsProvider,
  type SettingsState,
  useSettings,
} from "./SettingsProvider";
