import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { CommandName, EventName, NativePort } from "../../shell/bridge";
import { fakeNative, type Handlers } from "../../shell/testing/fakeTransport";
import { SHORTCUTS_KEY, type ShortcutsConfig } from "../../shortcuts";
import { DEFAULT_SYSTEM_PROMPT, KEYS, SettingsProvider, type SettingsState, useSettings } from "../SettingsProvider";

// What the settings store asks of the native side; the `failing` commands are refused.
function nativeSide(failing: CommandName[] = []) {
  const handlers: Handlers = {
    get_app_version: () => "0.1.7",
    "plugin:analytics|capture": () => null,
    "plugin:autostart|enable": () => null,
    "plugin:autostart|disable": () => null,
    set_app_icon_visibility: () => null,
    set_always_on_top: () => null,
    update_shortcuts: () => null,
    set_meeting_invite_enabled: () => null,
    set_window_disguise: () => null,
  };
  for (const cmd of failing)
    handlers[cmd] = () => {
      throw new Error(`${cmd} failed`);
    };
  const { transport, port } = fakeNative(handlers);
  return { calls: transport.calls, port, fire: (event: EventName) => transport.emit(event, null) };
}

async function mount(port: NativePort): Promise<{ current: SettingsState }> {
  const { result } = await act(async () =>
    renderHook(useSettings, { wrapper: ({ children }) => <SettingsProvider port={port}>{children}</SettingsProvider> }),
  );
  return result;
}

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");

describe("the settings store", () => {
  beforeEach(() => {
    localStorage.clear();
    document.body.innerHTML = "";
  });

  it("starts a first run with the defaults and the first-run screenshot setting", async () => {
    const { port, calls } = nativeSide();
    const app = await mount(port);
    expect(app.current.systemPrompt).toBe(DEFAULT_SYSTEM_PROMPT);
    expect(app.current.screenshotConfiguration).toEqual({
      mode: "auto",
      autoPrompt: "Analyze the screenshot and provide insights",
      enabled: false,
    });
    expect(app.current.customizable).toEqual({
      appIcon: { isVisible: false },
      alwaysOnTop: { isEnabled: true },
      autostart: { isEnabled: true },
      cursor: { type: "invisible" },
    });
    expect(stored(KEYS.customizable)).toEqual(app.current.customizable);
    expect(localStorage.getItem(KEYS.supportsImages)).toBe("true");
    expect(calls.map((c) => c.cmd)).toEqual(
      expect.arrayContaining([
        "set_app_icon_visibility",
        "set_always_on_top",
        "plugin:autostart|enable",
        "get_app_version",
        "update_shortcuts",
      ]),
    );
    expect(calls.find((c) => c.cmd === "set_app_icon_visibility")?.args).toEqual({ visible: false });
    expect(localStorage.getItem(KEYS.autostartInitialized)).toBe("true");
  });

  it("falls back to the defaults for broken stored JSON and rewrites a customizable without autostart", async () => {
    localStorage.setItem(KEYS.firstRun, "true");
    localStorage.setItem(KEYS.screenshot, "{not json");
    localStorage.setItem(KEYS.audioDevices, "[1,");
    localStorage.setItem(
      KEYS.customizable,
      JSON.stringify({ appIcon: { isVisible: false }, cursor: { type: "default" } }),
    );
    const app = await mount(nativeSide().port);
    expect(app.current.screenshotConfiguration).toEqual({
      mode: "manual",
      autoPrompt: "Analyze this screenshot and provide insights",
      enabled: true,
    });
    expect(app.current.selectedAudioDevices).toEqual({ input: { id: "", name: "" }, output: { id: "", name: "" } });
    expect(stored(KEYS.customizable)).toEqual({
      appIcon: { isVisible: false },
      alwaysOnTop: { isEnabled: true },
      autostart: { isEnabled: true },
      cursor: { type: "default" },
    });
  });

  it("migrates a visible app icon and an overlay that was not on top, once", async () => {
    localStorage.setItem(KEYS.firstRun, "true");
    localStorage.setItem(KEYS.autostartInitialized, "true");
    localStorage.setItem(
      KEYS.customizable,
      JSON.stringify({
        appIcon: { isVisible: true },
        alwaysOnTop: { isEnabled: false },
        autostart: { isEnabled: false },
        cursor: { type: "default" },
      }),
    );
    const first = nativeSide();
    const app = await mount(first.port);
    expect(app.current.customizable.appIcon.isVisible).toBe(false);
    expect(app.current.customizable.alwaysOnTop.isEnabled).toBe(true);
    expect(first.calls.some((c) => c.cmd.startsWith("plugin:autostart"))).toBe(false); // already initialised

    await act(async () => app.current.toggleAppIconVisibility(true));
    expect(first.calls.filter((c) => c.cmd === "set_app_icon_visibility").at(-1)?.args).toEqual({ visible: true });
    document.body.innerHTML = "";
    const again = await mount(nativeSide().port);
    expect(again.current.customizable.appIcon.isVisible).toBe(true); // the user's choice stays
  });

  it("puts the old autostart choice back when the native side refuses the new one", async () => {
    localStorage.setItem(KEYS.firstRun, "true");
    localStorage.setItem(KEYS.autostartInitialized, "true");
    const app = await mount(nativeSide(["plugin:autostart|disable"]).port);
    await act(async () => {
      await expect(app.current.toggleAutostart(false)).rejects.toThrow("plugin:autostart|disable failed");
    });
    expect(app.current.customizable.autostart.isEnabled).toBe(true);
    expect(stored(KEYS.customizable).autostart).toEqual({ isEnabled: true });
  });

  it("registers the stored shortcuts over the defaults and follows another window's changes", async () => {
    localStorage.setItem(KEYS.firstRun, "true");
    const shortcuts = { bindings: { toggle_window: { action: "toggle_window", key: "ctrl+alt+q", enabled: true } } };
    localStorage.setItem(SHORTCUTS_KEY, JSON.stringify(shortcuts));
    const { port, calls, fire } = nativeSide();
    const app = await mount(port);
    // An action the stored set lacks keeps its default.
    const { bindings } = (calls.find((c) => c.cmd === "update_shortcuts")?.args as { config: ShortcutsConfig }).config;
    expect(bindings.toggle_window).toEqual(shortcuts.bindings.toggle_window);
    expect(bindings.screen_task).toEqual({ action: "screen_task", key: "ctrl+shift+s", enabled: true });

    const before = calls.length;
    await act(async () => fire("handle-app-icon-on-show"));
    expect(calls.slice(before)).toEqual([{ cmd: "set_app_icon_visibility", args: { visible: false } }]);

    localStorage.setItem(KEYS.systemPrompt, "Be brief");
    await act(async () => window.dispatchEvent(new StorageEvent("storage", { key: KEYS.systemPrompt })));
    expect(app.current.systemPrompt).toBe("Be brief");
  });

  // The native side forgets both between runs.
  it.each([
    ["nothing stored", {}, [{ cmd: "set_meeting_invite_enabled", args: { enabled: false } }]],
    [
      "meeting prompts on and a disguise",
      { quillora_meeting_invite: "1", quillora_disguise_preset: "docs" },
      [
        { cmd: "set_meeting_invite_enabled", args: { enabled: true } },
        { cmd: "set_window_disguise", args: { preset: "docs" } },
      ],
    ],
    [
      "an unknown disguise",
      { quillora_meeting_invite: "0", quillora_disguise_preset: "Slack" },
      [{ cmd: "set_meeting_invite_enabled", args: { enabled: false } }],
    ],
  ])("sends the stored meeting prompts and disguise again at start: %s", async (_, storedValues, sent) => {
    localStorage.setItem(KEYS.firstRun, "true");
    for (const [key, value] of Object.entries(storedValues)) localStorage.setItem(key, value);
    const { port, calls } = nativeSide();
    await mount(port);
    expect(calls.filter((c) => c.cmd === "set_meeting_invite_enabled" || c.cmd === "set_window_disguise")).toEqual(
      sent,
    );
  });
});
