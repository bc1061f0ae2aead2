// The settings store of a window: system prompt, screenshot configuration,
// window behaviour ("customizable"), audio devices and image support, kept in
// local storage, pushed to the native side when they change, and re-read when
// another window changes them.
import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { type NativePort, useNativeEvent } from "../shell/bridge";
import { readItem, readJson, writeItem } from "../shell/storage";
import { registerShortcuts } from "../shortcuts";
import { resendStoredPreferences } from "./preferences";

export const DEFAULT_SYSTEM_PROMPT =
  "You are a helpful AI assistant. Be concise, accurate, and friendly in your responses";

export type ScreenshotConfiguration = { mode: "manual" | "auto"; autoPrompt: string; enabled: boolean };
export type Customizable = {
  appIcon: { isVisible: boolean };
  alwaysOnTop: { isEnabled: boolean };
  autostart: { isEnabled: boolean };
  cursor: { type: string };
};
export type AudioDevices = { input: { id: string; name: string }; output: { id: string; name: string } };

export const KEYS = {
  systemPrompt: "system_prompt",
  screenshot: "screenshot_config",
  firstRun: "auto-configs-enabled",
  customizable: "customizable",
  audioDevices: "selected_audio_devices",
  supportsImages: "supports_images",
  autostartInitialized: "autostart_initialized",
  stealthMigrated: "quillora_stealth_default_migrated",
  topmostMigrated: "quillora_overlay_topmost_migrated",
} as const;

const DEFAULT_SCREENSHOT: ScreenshotConfiguration = {
  mode: "manual",
  autoPrompt: "Analyze this screenshot and provide insights",
  enabled: true,
};
const FIRST_RUN_SCREENSHOT: ScreenshotConfiguration = {
  mode: "auto",
  autoPrompt: "Analyze the screenshot and provide insights",
  enabled: false,
};
export const DEFAULT_CUSTOMIZABLE: Customizable = {
  appIcon: { isVisible: false },
  alwaysOnTop: { isEnabled: true },
  autostart: { isEnabled: true },
  cursor: { type: "invisible" },
};
const DEFAULT_AUDIO_DEVICES: AudioDevices = { input: { id: "", name: "" }, output: { id: "", name: "" } };

const writeJson = (key: string, value: unknown) => writeItem(key, JSON.stringify(value));

export function loadScreenshotConfiguration(): ScreenshotConfiguration {
  if (readItem(KEYS.firstRun) === null) {
    writeItem(KEYS.firstRun, "true");
    writeJson(KEYS.screenshot, FIRST_RUN_SCREENSHOT);
    return FIRST_RUN_SCREENSHOT;
  }
  return { ...DEFAULT_SCREENSHOT, ...readJson<ScreenshotConfiguration>(KEYS.screenshot) };
}

/** The two one-time corrections of stored window settings. */
export function runMigrations(): void {
  const stored = readJson<Customizable>(KEYS.customizable);
  const migrate = (marker: string, change: (value: Partial<Customizable>) => boolean, failure: string) => {
    if (readItem(marker) === "true") return;
    try {
      if (stored && change(stored)) writeJson(KEYS.customizable, stored);
      writeItem(marker, "true");
    } catch (error) {
      console.error(failure, error);
    }
  };
  migrate(
    KEYS.stealthMigrated,
    (value) => (value.appIcon?.isVisible ? ((value.appIcon = { isVisible: false }), true) : false),
    "Failed to migrate stealth default:",
  );
  migrate(
    KEYS.topmostMigrated,
    (value) =>
      value.alwaysOnTop && !value.alwaysOnTop.isEnabled ? ((value.alwaysOnTop = { isEnabled: true }), true) : false,
    "Failed to migrate overlay topmost default:",
  );
}

/** The stored window settings over the defaults; written back when absent or without `autostart`. */
export function loadCustomizable(): Customizable {
  const stored = readJson<Customizable>(KEYS.customizable);
  const value: Customizable = { ...DEFAULT_CUSTOMIZABLE, ...stored };
  if (!stored || !stored.autostart) writeJson(KEYS.customizable, value);
  return value;
}

export function loadAudioDevices(): AudioDevices {
  return { ...DEFAULT_AUDIO_DEVICES, ...readJson<AudioDevices>(KEYS.audioDevices) };
}

export type SettingsState = {
  systemPrompt: string;
  screenshotConfiguration: ScreenshotConfiguration;
  customizable: Customizable;
  selectedAudioDevices: AudioDevices;
  supportsImages: boolean;
  setSystemPrompt: (prompt: string) => void;
  setSelectedAudioDevices: (devices: AudioDevices) => void;
  toggleAppIconVisibility: (visible: boolean) => Promise<void>;
  toggleAlwaysOnTop: (enabled: boolean) => Promise<void>;
  toggleAutostart: (enabled: boolean) => Promise<void>;
};

const SettingsContext = createContext<SettingsState | null>(null);

export function useSettings(): SettingsState {
  const state = useContext(SettingsContext);
  if (!state) throw new Error("useSettings outside SettingsProvider");
  return state;
}

type Loaded = Pick<SettingsState, "systemPrompt" | "screenshotConfiguration" | "customizable" | "selectedAudioDevices">;

function loadAll(): Loaded {
  const systemPrompt = readItem(KEYS.systemPrompt) ?? DEFAULT_SYSTEM_PROMPT;
  const screenshotConfiguration = loadScreenshotConfiguration();
  runMigrations();
  return {
    systemPrompt,
    screenshotConfiguration,
    customizable: loadCustomizable(),
    selectedAudioDevices: loadAudioDevices(),
  };
}

const RELOADED_KEYS = new Set<string>([KEYS.systemPrompt, KEYS.screenshot, KEYS.customizable, KEYS.audioDevices]);

export function SettingsProvider({ port, children }: { port: NativePort; children: ReactNode }) {
  const [settings, setSettings] = useState<Loaded>(loadAll);
  const [supportsImages] = useState(() => {
    writeItem(KEYS.supportsImages, "true");
    return true;
  });

  useEffect(() => {
    registerShortcuts(port);
    resendStoredPreferences(port);
    document.documentElement.style.setProperty("--cursor-type", "default"); // the cursor is never hidden on Linux
    port
      .invoke("get_app_version")
      .then((version) => port.invoke("plugin:analytics|capture", { event: "app_started", properties: { version } }))
      .catch(() => undefined);
    if (readItem(KEYS.autostartInitialized) === null) {
      const enabled = loadCustomizable().autostart.isEnabled;
      port
        .invoke(enabled ? "plugin:autostart|enable" : "plugin:autostart|disable")
        .then(() => writeItem(KEYS.autostartInitialized, "true"))
        .catch((error) => console.error("Failed to apply customizable settings:", error));
    }
    const reload = (event: StorageEvent) => {
      if (event.key && RELOADED_KEYS.has(event.key)) setSettings(loadAll());
    };
    window.addEventListener("storage", reload);
    return () => window.removeEventListener("storage", reload);
  }, [port]);

  // The native side asks again after hiding or showing windows: re-apply the stored choice.
  const reapplyAppIcon = () =>
    void port
      .invoke("set_app_icon_visibility", { visible: loadCustomizable().appIcon.isVisible })
      .catch((error) => console.error("Failed to apply customizable settings:", error));
  useNativeEvent(port, "handle-app-icon-on-hide", reapplyAppIcon);
  useNativeEvent(port, "handle-app-icon-on-show", reapplyAppIcon);

  const { customizable } = settings;
  useEffect(() => {
    Promise.all([
      port.invoke("set_app_icon_visibility", { visible: customizable.appIcon.isVisible }),
      port.invoke("set_always_on_top", { enabled: customizable.alwaysOnTop.isEnabled }),
    ]).catch((error) => console.error("Failed to apply customizable settings:", error));
  }, [port, customizable.appIcon.isVisible, customizable.alwaysOnTop.isEnabled]);

  const storeCustomizable = useCallback((change: (value: Customizable) => Customizable) => {
    const next = change(loadCustomizable());
    writeJson(KEYS.customizable, next);
    setSettings((current) => ({ ...current, customizable: next }));
    return next;
  }, []);

  const state = useMemo<SettingsState>(
    () => ({
      ...settings,
      supportsImages,
      setSystemPrompt: (prompt) => {
        writeItem(KEYS.systemPrompt, prompt);
        setSettings((current) => ({ ...current, systemPrompt: prompt }));
      },
      setSelectedAudioDevices: (devices) => {
        writeJson(KEYS.audioDevices, devices);
        setSettings((current) => ({ ...current, selectedAudioDevices: devices }));
      },
      toggleAppIconVisibility: async (visible) => {
        storeCustomizable((value) => ({ ...value, appIcon: { isVisible: visible } }));
      },
      toggleAlwaysOnTop: async (enabled) => {
        storeCustomizable((value) => ({ ...value, alwaysOnTop: { isEnabled: enabled } }));
      },
      toggleAutostart: async (enabled) => {
        const previous = loadCustomizable().autostart.isEnabled;
        storeCustomizable((value) => ({ ...value, autostart: { isEnabled: enabled } }));
        try {
          await port.invoke(enabled ? "plugin:autostart|enable" : "plugin:autostart|disable");
        } catch (error) {
          storeCustomizable((value) => ({ ...value, autostart: { isEnabled: previous } }));
          throw error;
        }
      },
    }),
    [settings, supportsImages, storeCustomizable, port],
  );

  return <SettingsContext.Provider value={state}>{children}</SettingsContext.Provider>;
}
